#version 330
// Icons and text: the texture times "tex_color". Text textures are white with the glyph
// coverage in alpha, so the tint gives their colour; icons keep their colours under a white
// tint, and the tint's alpha fades the whole picture.
uniform sampler2D tex;
uniform vec4 tex_color;
in vec2 v_tex;
out vec4 frag_color;
void main() {
  frag_color = texture(tex, v_tex) * tex_color;
}
