#version 330
// Writes the identifier colour with alpha 1. Fragments on the clip plane's negative side and
// fragments of the surface whose identifier colour is "discarded_color" (rgb, 0..1) are dropped.
uniform vec4 discarded_color;
flat in vec3 v_color;
in float v_clip;
out vec4 frag_color;
void main() {
  if (v_clip < 0.0) discard;
  if (all(equal(floor(v_color * 255.0 + 0.5), floor(discarded_color.rgb * 255.0 + 0.5)))) discard;
  frag_color = vec4(v_color, 1.0);
}
