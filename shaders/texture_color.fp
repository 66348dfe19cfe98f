#version 330
// A tinted picture: the texture's colour times "tex_color", its alpha times the tint's alpha.
uniform sampler2D tex;
uniform vec4 tex_color;
in vec2 v_tex;
out vec4 frag_color;
void main() {
  vec4 texel = texture(tex, v_tex);
  frag_color = vec4(texel.rgb * tex_color.rgb, texel.a * tex_color.a);
}
