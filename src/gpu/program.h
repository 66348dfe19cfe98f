// The programs every GL pass is built from: the shader loader with the shared
// attribute numbers, and the core program set of the image method's passes.
#pragma once

#include <GL/glew.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace korvane::gpu {

// Vertex attribute numbers shared by every program and vertex array object.
enum Attribute : GLuint {
  kAttributeVertex = 0,    // "vertex" (and "position" in core/histogram)
  kAttributeColor = 1,     // "color" (core/flat_color_clip)
  kAttributeNormal = 2,    // "normal"
  kAttributeTexCoord = 3,  // "tex_coord"
  kAttributeSlot = 4,      // "slot" (int: a wall's place in the scene view's batch of walls)
};

// Longest shader source the loader accepts, in characters.
constexpr long kMaxShaderSource = 8192;

using AttributeBinding = std::pair<GLuint, const char*>;

// Compiles and links one program from a vertex and a fragment shader file, binding the given
// attributes before linking. Returns 0 after printing the reason to standard error when a file
// is missing or longer than kMaxShaderSource characters, a shader does not compile (the vertex
// shader's error is the one reported) or the program does not link. Needs a current context.
GLuint load_program(const std::string& vertex_path, const std::string& fragment_path,
                    std::initializer_list<AttributeBinding> attributes);

// load_program of the two files `vertex` and `fragment` of the shader folder `folder` (which
// ends in a slash).
GLuint load_folder_program(const std::string& folder, const char* vertex, const char* fragment,
                           std::initializer_list<AttributeBinding> attributes);

// Deletes a program (0 is none) and sets it to 0.
void drop_program(GLuint& program);

// The programs of the image-method worker, loaded into its own context. Uniforms:
// core/flat_clip: mat4 "mvp_matrix", "mv_matrix"; vec4 "color", "clip_plane" (eye space,
//   fragments with dot(mv_matrix * vertex, clip_plane) < 0 are dropped).
// core/flat_color_clip: mat4 "mvp_matrix", "mv_matrix"; vec4 "clip_plane"; vec4
//   "discarded_color" (0..1; the surface whose ID colour equals its rgb is not drawn).
// core/visibility_clip: vec2 "rx_area_dimension" (metres), mat4 "rx_area_transform",
//   "scene_mvp_matrix", "scene_mv_matrix"; vec4 "scene_clip_plane"; the depth texture on unit 0
//   with GL_TEXTURE_COMPARE_MODE set; int "stencil_level" (0: off) and usampler2D "stencil_map"
//   (the stencil of that texture; points whose stencil is below the level are hidden). Draw a
//   clip-space quad into a numx x numy target.
// core/histogram: int "bins"; the colour texture on unit 0; attribute 0 "position" (vec2, the
//   pixel centre in texture coordinates). Draw GL_POINTS into a bins x 1 target with additive
//   blending.
// core/surface_bounds: the uniforms of core/flat_color_clip without "discarded_color"; an r32ui
//   image on unit 0 ("bounds", bins x 4) that takes each surface's pixel rectangle under the
//   depth and stencil tests in place (OpenGL 4.2 or image load and store).
struct CoreProgramSet {
  GLuint flat = 0;
  GLuint cubemap_replace = 0;
  GLuint flat_clip = 0;
  GLuint flat_color_clip = 0;
  GLuint two_lights_clip = 0;  // "core/2lights_clip"
  GLuint visibility_clip = 0;
  GLuint histogram = 0;
  GLuint surface_bounds = 0;  // 0 where the context has no image load and store
};

// The shader folder: "shaders/" under the working directory when that exists, else "shaders/"
// beside `executable`, else "<exe folder>/../share/korvane/shaders/" when that exists (an
// installation). Ends with '/'.
std::string shader_folder_for(const std::string& executable);

// Loads the seven core programs.
void load_core_programs(const std::string& shader_folder, CoreProgramSet& set);
void delete_programs(CoreProgramSet& set);

}  // namespace korvane::gpu
