#version 330
// Text and masks: the texture's alpha is the coverage, "tex_color" gives the colour and
// scales the coverage (its alpha fades the whole label).
uniform sampler2D tex;
uniform vec4 tex_color;
in vec2 v_tex;
out vec4 frag_color;
void main() {
  frag_color = vec4(tex_color.rgb, texture(tex, v_tex).a * tex_color.a);
}
