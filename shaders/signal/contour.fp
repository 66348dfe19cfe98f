#version 330
// One axis of the contour lines at "level" (fixed-point scale): a texel is drawn where the
// level lies between its loss and its right ("width" set) or upper ("height" set) neighbour's;
// every other texel is left as it is.
uniform sampler2D data;
uniform float width;
uniform float height;
uniform float level;
out vec4 frag_color;

float decode(vec4 t) {
  uvec4 b = uvec4(round(t * 255.0));
  return float((b.r << 24) | (b.g << 16) | (b.b << 8) | b.a);
}

void main() {
  ivec2 size = textureSize(data, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 n = p + (width > 0.0 ? ivec2(1, 0) : ivec2(0, 1));
  if (n.x >= size.x || n.y >= size.y) discard;
  float a = decode(texelFetch(data, p, 0));
  float b = decode(texelFetch(data, n, 0));
  if ((a < level) == (b < level)) discard;
  frag_color = vec4(0.0, 0.0, 0.0, 200.0 / 255.0);
}
