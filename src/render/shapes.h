#pragma once

#include <GL/glew.h>

namespace korvane::render {

// Uniform locations of the `flat` program ("mvp_matrix", "color").
struct FlatLocations {
  GLint mvp_matrix = -1;
  GLint color = -1;
};
FlatLocations flat_locations(GLuint flat_program);

// The two vertex arrays every renderer shares, built once per context.
struct SharedArrays {
  // Full clip-space quad: 6 vertices, attribute 0 (4 floats) and attribute 3 (2 floats).
  GLuint screen_quad = 0;
  GLuint screen_quad_buffers[2] = {0, 0};
  // Circle of radius 0.99 around the origin in z = 0: 40 GL_LINES segments, attribute 0.
  GLuint circle_outline = 0;
  GLuint circle_outline_buffer = 0;
  int circle_outline_vertices = 0;
};

constexpr int kCircleSegments = 40;
constexpr float kCircleStep = 0.15707964f;
constexpr float kCircleRadius = 0.99f;

// The 80 circle vertices (3 floats each) into `out` (240 floats).
void circle_outline_vertices(float* out);

void make_shared_arrays(SharedArrays& arrays);
void delete_shared_arrays(SharedArrays& arrays);

// Draws `screen_quad` with whatever program and state are set.
void draw_screen_quad(const SharedArrays& arrays);

// White circle outline with the given alpha in the caller's viewport (`flat`, line width 1.1,
// smooth lines, no multisampling, alpha blending).
void draw_circle_outline(const SharedArrays& arrays, GLuint flat_program, const FlatLocations& flat,
                         float alpha);

// The mask picture over the whole current viewport with `texture_crop`.
void draw_mask(const SharedArrays& arrays, GLuint texture_crop_program,
               GLint texture_crop_mvp_matrix, GLuint mask_texture);

}  // namespace korvane::render
