#version 330
// Outlines straight over the frame, from the outline image (rgb: unit normal, a: 0 where there
// is no geometry, else 1 + scaled distance), normally of the frame's size. A pixel is an edge where it
// differs from a neighbour: in coverage (silhouettes), in normal (creases) or in distance (one
// surface in front of another). Each differing side adds half strength in its direction, so a
// boundary between two pixels darkens both by half (a smooth line at window resolution) and a
// feature one pixel thin darkens it fully. Black at "fade" times the strength; pixels without
// an edge are discarded.
uniform sampler2D tex;
uniform float fade;
in vec2 v_tex;
out vec4 frag_color;

float differs(vec4 a, vec4 b) {
  float covered_a = step(0.5, a.a);
  float covered_b = step(0.5, b.a);
  if (covered_a * covered_b == 0.0) return abs(covered_a - covered_b);
  float crease = 1.0 - dot(a.rgb, b.rgb);
  float jump = abs(a.a - b.a) * 40.0;
  return max(step(0.05, crease), step(0.5, jump));
}

void main() {
  vec2 step = 1.0 / vec2(textureSize(tex, 0));
  vec4 centre = texture(tex, v_tex);
  vec4 left = texture(tex, v_tex - vec2(step.x, 0.0));
  vec4 right = texture(tex, v_tex + vec2(step.x, 0.0));
  vec4 below = texture(tex, v_tex - vec2(0.0, step.y));
  vec4 above = texture(tex, v_tex + vec2(0.0, step.y));
  float horizontal = differs(centre, left) + differs(centre, right);
  float vertical = differs(centre, below) + differs(centre, above);
  float edge = 0.5 * max(horizontal, vertical);
  if (edge < 0.25) discard;
  frag_color = vec4(0.0, 0.0, 0.0, fade * edge);
}
