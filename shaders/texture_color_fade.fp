#version 330
// The texture tinted by "tex_color" (its alpha fades the whole picture).
uniform sampler2D tex;
uniform vec4 tex_color;
in vec2 v_tex;
out vec4 frag_color;
void main() {
  frag_color = texture(tex, v_tex) * tex_color;
}
