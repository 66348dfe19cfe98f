#version 330
// Whether the source of the current view sees the grid point: the point must lie on the positive
// side of the view's clip plane, inside the view, and in front of the depth the scene left there.
// With "windowed" set, a point whose depth texel lies outside "window" (texels, x0 y0 x1 y1,
// upper bounds excluded) counts as hidden: the depth there was not drawn for this view.
// With "stencil_level" above 0, a point whose texel has a stencil below it counts as hidden too:
// the view sees only through the stencil region it marked.
// Writes 1 into the red channel when it is seen; the target is cleared to 0 beforehand.
uniform vec2 rx_area_dimension;
uniform mat4 rx_area_transform;
uniform mat4 scene_mvp_matrix;
uniform mat4 scene_mv_matrix;
uniform vec4 scene_clip_plane;
uniform sampler2DShadow depth_map;
uniform int windowed;
uniform vec4 window;
uniform usampler2D stencil_map;
uniform int stencil_level;
in vec2 v_grid;
out vec4 frag_color;
void main() {
  vec4 world = rx_area_transform * vec4(v_grid * rx_area_dimension, 0.0, 1.0);
  if (dot(scene_mv_matrix * world, scene_clip_plane) < 0.0) discard;
  vec4 clip = scene_mvp_matrix * world;
  if (clip.w <= 0.0) discard;
  vec3 ndc = clip.xyz / clip.w;
  if (any(greaterThan(abs(ndc), vec3(1.0)))) discard;
  vec2 uv = ndc.xy * 0.5 + 0.5;
  if (windowed != 0) {
    vec2 texel = floor(uv * vec2(textureSize(depth_map, 0)));
    if (any(lessThan(texel, window.xy)) || any(greaterThanEqual(texel, window.zw))) discard;
  }
  float seen = texture(depth_map, vec3(uv, ndc.z * 0.5 + 0.5));
  if (seen <= 0.0) discard;
  if (stencil_level > 0 && texture(stencil_map, uv).r < uint(stencil_level)) discard;
  frag_color = vec4(1.0, 0.0, 0.0, 1.0);
}
