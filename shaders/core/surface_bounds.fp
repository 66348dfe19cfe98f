#version 420
// For every surface, the pixel rectangle where it passes the depth and stencil tests in place
// (the surface ids are the vertex colours, as in core/flat_color_clip). Row 0 of "bounds" takes
// the smallest x, row 1 the smallest y, row 2 the smallest (65535 - x), row 3 the smallest
// (65535 - y), each at column id; fill it with all ones beforehand. Fragments on the clip plane's
// negative side are dropped.
layout(early_fragment_tests) in;
layout(binding = 0, r32ui) uniform coherent uimage2D bounds;
flat in vec3 v_color;
in float v_clip;
void main() {
  if (v_clip < 0.0) discard;
  uvec3 c = uvec3(floor(v_color * 255.0 + 0.5));
  int id = int(c.r | (c.g << 8) | (c.b << 16));
  uvec2 p = uvec2(gl_FragCoord.xy);
  imageAtomicMin(bounds, ivec2(id, 0), p.x);
  imageAtomicMin(bounds, ivec2(id, 1), p.y);
  imageAtomicMin(bounds, ivec2(id, 2), 65535u - p.x);
  imageAtomicMin(bounds, ivec2(id, 3), 65535u - p.y);
}
