#pragma once

#include <GL/glew.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace korvane::render {

// Vertex attribute numbers shared by every program and vertex array object.
enum Attribute : GLuint {
  kAttributeVertex = 0,    // "vertex" (and "position" in core/histogram)
  kAttributeColor = 1,     // "color" (core/flat_color_clip)
  kAttributeNormal = 2,    // "normal"
  kAttributeTexCoord = 3,  // "tex_coord"
  kAttributeSlot = 4,      // "slot" (int: a wall's place in a batch of walls)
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

// The program table of the main window. 0 marks a program that could not be loaded; drawing
// with it draws nothing. Uniform types the renderers rely on: matrices are mat4 except
// "normal_matrix"/"nm_matrix" (mat3); "color", "tex_color" and the light colours are vec4;
// "width", "height", "fade", "alpha", "level", "div", "db0", "dimm", "shininess",
// "max_distance" are float.
struct ProgramTable {
  // GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, or 0 when the driver has no anisotropic filtering.
  float max_anisotropy = 0.0f;
  // The signal map's colour texture: max_anisotropy, but none on a software rasteriser, where
  // anisotropic filtering of the map over the whole window costs nearly half a frame.
  float map_anisotropy = 0.0f;

  GLuint flat = 0;
  GLuint blur15_h = 0;
  GLuint blur15_v = 0;
  GLuint normals = 0;
  GLuint edges = 0;
  GLuint resample_h = 0;
  GLuint resample_v = 0;
  GLuint average_h = 0;
  GLuint average_v = 0;
  GLuint contour_h = 0;
  GLuint contour_v = 0;
  GLuint palette = 0;
  GLuint two_lights_phong = 0;         // "2lights_phong"
  GLuint two_lights_phong_shadow = 0;  // "2lights_phong_shadow"
  GLuint texture_replace = 0;
  GLuint texture_replace_fade = 0;
  GLuint texture_color = 0;
  GLuint texture_color_fade = 0;
  GLuint texture_crop = 0;
  GLuint texture_light = 0;
  GLuint texture_light_shadow = 0;
  GLuint texture_shadow = 0;
  GLuint cubemap_replace = 0;
  // The walls of a batch in one draw: "batch_lit" shades as 2lights_phong_shadow, "batch_normals"
  // writes the outline image as normals; each reads its walls' matrices from the buffer texture
  // "walls" by the vertex's "slot". 0 where they cannot be loaded: walls are then drawn one by
  // one.
  GLuint batch_lit = 0;
  GLuint batch_normals = 0;
};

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

// The maximum anisotropy of the current context (0 without GL_EXT_texture_filter_anisotropic).
float detect_max_anisotropy();
// Whether a GL_RENDERER string names a software rasteriser (Mesa's llvmpipe, softpipe or
// swrast, SwiftShader); false for null.
bool software_renderer(const char* renderer);

// Whether the extension is listed: below major version 3 by a substring search of the whole
// extension string, from 3 on by comparing each of the `count` names that `name_at` gives.
template <typename NameAt>
bool extension_listed(int major_version, const char* all_extensions, int count, NameAt name_at,
                      const char* extension);

// The shader folder: "shaders/" under the working directory when that exists, else "shaders/"
// beside `executable`, else "<exe folder>/../share/korvane/shaders/" when that exists (an
// installation). Ends with '/'.
std::string shader_folder_for(const std::string& executable);

// Sets max_anisotropy, then loads every program of the main table in its order from
// `shader_folder` ("shaders/" or another folder, ending in a slash).
void load_program_table(const std::string& shader_folder, ProgramTable& table);
// Loads the seven core programs.
void load_core_programs(const std::string& shader_folder, CoreProgramSet& set);

void delete_programs(ProgramTable& table);
void delete_programs(CoreProgramSet& set);

// ---------------------------------------------------------------------------------------------

template <typename NameAt>
bool extension_listed(int major_version, const char* all_extensions, int count, NameAt name_at,
                      const char* extension) {
  if (major_version < 3) {
    return all_extensions != nullptr &&
           std::string(all_extensions).find(extension) != std::string::npos;
  }
  for (int i = 0; i < count; ++i) {
    const char* name = name_at(i);
    if (name != nullptr && std::string(name) == extension) return true;
  }
  return false;
}

}  // namespace korvane::render
