#version 330
// 15 taps with binomial weights (C(14, k) / 2^14) along v_step. "color" tints the result: its
// rgb multiplies the blurred colour and its alpha is added to the blurred alpha.
uniform sampler2D tex;
uniform vec4 color;
in vec2 v_tex;
in vec2 v_step;
out vec4 frag_color;
const float weights[8] = float[8](3432.0, 3003.0, 2002.0, 1001.0, 364.0, 91.0, 14.0, 1.0);
void main() {
  vec4 sum = texture(tex, v_tex) * weights[0];
  for (int i = 1; i < 8; ++i) {
    sum += texture(tex, v_tex + v_step * float(i)) * weights[i];
    sum += texture(tex, v_tex - v_step * float(i)) * weights[i];
  }
  sum /= 16384.0;
  frag_color = clamp(vec4(sum.rgb * color.rgb, sum.a + color.a), 0.0, 1.0);
}
