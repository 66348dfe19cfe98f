#version 330
// Colours the fixed-point losses: "db0" is the low end of the range and "div" its width, both
// on the fixed-point scale. Low losses take the bright end of the palette (entry 255), the
// range's high end the dark one (entry 0); values beyond either end are clamped. The palette
// (256 entries, or the 16 bands when contours are drawn) brings its own alpha.
uniform sampler2D data;
uniform sampler2D palette;
uniform float div;
uniform float db0;
out vec4 frag_color;

float decode(vec4 t) {
  uvec4 b = uvec4(round(t * 255.0));
  return float((b.r << 24) | (b.g << 16) | (b.b << 8) | b.a);
}

void main() {
  float q = decode(texelFetch(data, ivec2(gl_FragCoord.xy), 0));
  float t = clamp(256.0 - (q - db0) / div * 256.0, 0.0, 255.0);
  frag_color = texture(palette, vec2((floor(t) + 0.5) / 256.0, 0.5));
}
