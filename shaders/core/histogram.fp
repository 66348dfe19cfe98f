#version 330
// One count step; with additive blending into an 8-bit target the count saturates at 255.
out vec4 frag_color;
void main() {
  frag_color = vec4(1.0 / 255.0);
}
