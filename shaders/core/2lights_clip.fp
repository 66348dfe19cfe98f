#version 330
uniform vec4 color;
in vec3 v_normal;
in vec3 v_position;
in float v_clip;
out vec4 frag_color;
const vec3 light1 = vec3(-10.0, 10.0, 10.0);
const vec3 light2 = vec3(10.0, -10.0, 10.0);
void main() {
  if (v_clip < 0.0) discard;
  vec3 n = normalize(v_normal);
  float d1 = abs(dot(n, normalize(light1 - v_position)));
  float d2 = abs(dot(n, normalize(light2 - v_position)));
  float light = clamp(0.2 + 0.5 * d1 + 0.3 * d2, 0.0, 1.0);
  frag_color = vec4(color.rgb * light, color.a);
}
