#version 330
// Mask overlay: the texture's opaque part replaces what is below; where the mask is
// transparent the picture below stays untouched.
uniform sampler2D tex;
in vec2 v_tex;
out vec4 frag_color;
void main() {
  vec4 texel = texture(tex, v_tex);
  if (texel.a < 0.5) discard;
  frag_color = texel;
}
