#version 330
// One axis of the smoothing after an upsampling step: a 1-2-1 average of the texel and its two
// neighbours along the axis ("width" set for the horizontal pass, "height" for the vertical
// one), on decoded fixed-point losses, clamped at the edges. A step rounds the corners of the
// grid a little (a border cell moves towards its inner neighbour); straight runs keep their values.
uniform sampler2D data;
uniform float width;
uniform float height;
out vec4 frag_color;

// 1000 dB (no signal) on the fixed-point scale, less a little for rounding.
const float kNoSignal = 1073741824.0 - 1024.0;

float decode(vec4 t) {
  uvec4 b = uvec4(round(t * 255.0));
  return float((b.r << 24) | (b.g << 16) | (b.b << 8) | b.a);
}
vec4 encode(float q) {
  uint v = uint(clamp(q, 0.0, 4294967040.0));
  return vec4(uvec4(v >> 24, (v >> 16) & 255u, (v >> 8) & 255u, v & 255u)) / 255.0;
}

void main() {
  ivec2 size = textureSize(data, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 d = width > 0.0 ? ivec2(1, 0) : ivec2(0, 1);
  float c = decode(texelFetch(data, p, 0));
  float l = decode(texelFetch(data, clamp(p - d, ivec2(0), size - 1), 0));
  float r = decode(texelFetch(data, clamp(p + d, ivec2(0), size - 1), 0));
  // Points without signal and their neighbours are kept as they are.
  if (max(c, max(l, r)) >= kNoSignal) {
    frag_color = texelFetch(data, p, 0);
  } else {
    frag_color = encode(0.25 * l + 0.5 * c + 0.25 * r);
  }
}
