#version 330
// The picture (unit 1) lit by one point light and shadowed by the sun's shadow map (unit 0),
// darkened by the share "veil" (the window's dimming).
uniform vec4 ambient_color;
uniform vec4 diffuse_color;
uniform vec4 specular_color;
uniform float shininess;
uniform vec3 light_position;
uniform vec3 sun_dir;
uniform sampler2DShadow shadow_map;
uniform sampler2D color_map;
uniform float veil;
in vec3 v_position;
in vec3 v_normal;
in vec2 v_tex;
in vec4 v_shadow;
out vec4 frag_color;
void main() {
  vec3 n = normalize(v_normal);
  vec3 v = normalize(-v_position);
  vec3 l = normalize(light_position - v_position);
  float diffuse = abs(dot(n, l));
  float specular = pow(max(dot(reflect(-l, n), v), 0.0), max(shininess, 1.0));
  float facing = dot(n, normalize(sun_dir));
  float lit = texture(shadow_map, vec3(v_shadow.xy, v_shadow.z - 0.0015));
  float sun = facing > 0.0 ? 0.8 + 0.25 * lit : 0.85;
  vec4 texel = texture(color_map, v_tex);
  vec3 light = 0.6 + ambient_color.rgb + diffuse * diffuse_color.rgb;
  frag_color =
      vec4((texel.rgb * light + specular * specular_color.rgb) * sun * (1.0 - veil), texel.a);
}
