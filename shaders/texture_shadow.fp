#version 330
// The picture (unit 1) darkened where the sun's shadow map (unit 0) says it lies in shadow,
// dimmed by "dimm" (1 as it is, 0 black) and with its alpha scaled by "fade".
uniform float dimm;
uniform float fade;
uniform sampler2DShadow shadow_map;
uniform sampler2D color_map;
in vec2 v_tex;
in vec4 v_shadow;
out vec4 frag_color;
void main() {
  float lit = texture(shadow_map, vec3(v_shadow.xy, v_shadow.z - 0.0015));
  vec4 texel = texture(color_map, v_tex);
  frag_color = vec4(texel.rgb * (0.8 + 0.2 * lit) * dimm, texel.a * fade);
}
