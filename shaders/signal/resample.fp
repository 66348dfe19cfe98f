#version 330
// One axis of an upsampling step: the target is twice the source's size along the axis
// ("width" or "height" is the target's size). Each target texel takes the linear
// interpolation of the two nearest source texels, clamped at the edges. The values are
// losses in fixed point (R holds bits 24-31 .. A bits 0-7), so they are decoded, blended and
// encoded again.
uniform sampler2D data;
uniform float width;   // target width; set only in the horizontal program
uniform float height;  // target height; set only in the vertical program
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
  bool horizontal = width > 0.0;
  // The horizontal pass reads the grid itself, so its rows are half the target's; the vertical
  // pass reads the horizontal pass's output, whose rows come in identical pairs.
  int n = horizontal ? size.x : size.y / 2;
  int t = horizontal ? p.x : p.y;
  // Source texel i covers target texels 2i and 2i + 1.
  float s = (float(t) + 0.5) * 0.5 - 0.5;
  int i0 = int(floor(s));
  float f = s - float(i0);
  int a = clamp(i0, 0, n - 1);
  int b = clamp(i0 + 1, 0, n - 1);
  ivec2 pa = horizontal ? ivec2(a, p.y / 2) : ivec2(p.x, 2 * a);
  ivec2 pb = horizontal ? ivec2(b, p.y / 2) : ivec2(p.x, 2 * b);
  float va = decode(texelFetch(data, pa, 0));
  float vb = decode(texelFetch(data, pb, 0));
  // A point without signal is never blended with its neighbour: the nearer one is taken.
  if (max(va, vb) >= kNoSignal) {
    frag_color = encode(f < 0.5 ? va : vb);
  } else {
    frag_color = encode(mix(va, vb, f));
  }
}
