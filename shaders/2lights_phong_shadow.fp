#version 330
// Phong shading with two point lights and the sun: surfaces facing the sun are brightened
// where the shadow map sees them and darkened where something stands in between. "veil"
// darkens the result by that share (the window's dimming, done here rather than by a quad
// drawn over the frame).
uniform vec4 ambient_color;
uniform vec4 diffuse_color;
uniform vec4 specular_color;
uniform float shininess;
uniform vec3 light_position1;
uniform vec3 light_position2;
uniform vec3 sun_dir;
uniform sampler2DShadow shadow_map;
uniform float veil;
in vec3 v_position;
in vec3 v_normal;
in vec4 v_shadow;
out vec4 frag_color;

vec3 light(vec3 n, vec3 v, vec3 position) {
  vec3 l = normalize(position - v_position);
  float diffuse = max(dot(n, l), 0.0);
  float specular = 0.0;
  if (diffuse > 0.0) specular = pow(max(dot(reflect(-l, n), v), 0.0), max(shininess, 1.0));
  return diffuse * diffuse_color.rgb + specular * specular_color.rgb;
}

void main() {
  vec3 n = normalize(v_normal);
  vec3 v = normalize(-v_position);
  float facing = dot(n, normalize(sun_dir));
  float bias = 0.0015;
  float lit = facing > 0.0 ? texture(shadow_map, vec3(v_shadow.xy, v_shadow.z - bias)) : 0.0;
  float sun = 0.75 + 0.35 * lit * facing - 0.15 * (1.0 - lit);
  vec3 color = ambient_color.rgb + 0.5 * (light(n, v, light_position1) + light(n, v, light_position2));
  frag_color = vec4(color * sun * (1.0 - veil), diffuse_color.a);
}
