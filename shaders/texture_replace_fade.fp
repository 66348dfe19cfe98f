#version 330
// The texture with its alpha scaled by "fade" (0 invisible, 1 as it is).
uniform sampler2D tex;
uniform float fade;
in vec2 v_tex;
out vec4 frag_color;
void main() {
  vec4 texel = texture(tex, v_tex);
  frag_color = vec4(texel.rgb, texel.a * fade);
}
