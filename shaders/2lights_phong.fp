#version 330
// Phong shading with two point lights (positions in eye space). The alpha is the diffuse
// colour's alpha, so glass keeps its transparency.
uniform vec4 ambient_color;
uniform vec4 diffuse_color;
uniform vec4 specular_color;
uniform float shininess;
uniform vec3 light_position1;
uniform vec3 light_position2;
in vec3 v_position;
in vec3 v_normal;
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
  vec3 color = ambient_color.rgb + 0.5 * (light(n, v, light_position1) + light(n, v, light_position2));
  frag_color = vec4(color, diffuse_color.a);
}
