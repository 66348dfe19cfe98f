#version 330
// The texture as it is.
uniform sampler2D tex;
in vec2 v_tex;
out vec4 frag_color;
void main() {
  frag_color = texture(tex, v_tex);
}
