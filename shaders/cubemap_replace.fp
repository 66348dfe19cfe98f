#version 330
// The cube map's colour with the alpha "alpha" (fading in and out), darkened by the share
// "veil" (the window's dimming).
uniform samplerCube cube_map;
uniform float alpha;
uniform float veil;
in vec3 v_direction;
out vec4 frag_color;
void main() {
  frag_color = vec4(texture(cube_map, v_direction).rgb * (1.0 - veil), alpha);
}
