#version 330
// An outline where the two neighbours differ: in coverage (silhouettes), in normal (creases)
// or in distance (one surface in front of another). Black, with the edge strength as alpha;
// pixels without an edge are discarded (the target is cleared first).
uniform sampler2D tex;
in vec2 v_tex0;
in vec2 v_tex1;
out vec4 frag_color;
void main() {
  vec4 a = texture(tex, v_tex0);
  vec4 b = texture(tex, v_tex1);
  float covered_a = step(0.5, a.a);
  float covered_b = step(0.5, b.a);
  float edge = abs(covered_a - covered_b);
  if (covered_a * covered_b > 0.0) {
    float crease = 1.0 - dot(a.rgb, b.rgb);
    float jump = abs(a.a - b.a) * 40.0;
    edge = max(step(0.05, crease), step(0.5, jump));
  }
  if (edge < 0.5) discard;
  frag_color = vec4(0.0, 0.0, 0.0, 1.0);
}
