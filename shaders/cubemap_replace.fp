#version 330
// The cube map's colour with the alpha "alpha" (fading in and out).
uniform samplerCube cube_map;
uniform float alpha;
in vec3 v_direction;
out vec4 frag_color;
void main() {
  frag_color = vec4(texture(cube_map, v_direction).rgb, alpha);
}
