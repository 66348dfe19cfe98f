// The window's programs: its program table, loaded with the core loader
// (gpu/program.h), and what chooses how the window filters its textures.
#pragma once

#include <GL/glew.h>

#include <string>

#include "gpu/program.h"

namespace korvane::render {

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

// Sets max_anisotropy, then loads every program of the main table in its order from
// `shader_folder` ("shaders/" or another folder, ending in a slash).
void load_program_table(const std::string& shader_folder, ProgramTable& table);
void delete_programs(ProgramTable& table);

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
