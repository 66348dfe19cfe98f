#version 330
// The picture (unit 0) modulated by one point light; its alpha is kept.
uniform vec4 ambient_color;
uniform vec4 diffuse_color;
uniform vec4 specular_color;
uniform float shininess;
uniform vec3 light_position;
uniform sampler2D color_map;
in vec3 v_position;
in vec3 v_normal;
in vec2 v_tex;
out vec4 frag_color;
void main() {
  vec3 n = normalize(v_normal);
  vec3 v = normalize(-v_position);
  vec3 l = normalize(light_position - v_position);
  float diffuse = abs(dot(n, l));
  float specular = pow(max(dot(reflect(-l, n), v), 0.0), max(shininess, 1.0));
  vec4 texel = texture(color_map, v_tex);
  vec3 light = 0.8 + ambient_color.rgb + diffuse * diffuse_color.rgb;
  frag_color = vec4(texel.rgb * light + specular * specular_color.rgb, texel.a);
}
