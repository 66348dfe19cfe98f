#version 330
// rgb: the unit normal; a: 1 where there is geometry, scaled distance in the depth slot.
in vec3 v_normal;
in float v_distance;
out vec4 frag_color;
void main() {
  frag_color = vec4(normalize(v_normal), 1.0 + v_distance);
}
