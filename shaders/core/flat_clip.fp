#version 330
uniform vec4 color;
in float v_clip;
out vec4 frag_color;
void main() {
  // Also without GL_CLIP_DISTANCE0 nothing on the plane's negative side is drawn.
  if (v_clip < 0.0) discard;
  frag_color = color;
}
