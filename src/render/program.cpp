/*
 * Fills the window's program table and decides how strongly its textures may be filtered.
 * load_program_table first asks the driver for its anisotropy limit and its renderer name, then
 * loads each program from a vertex and a fragment shader file, with the vertex inputs bound to
 * fixed indexes. delete_programs walks the same programs to release them. Both need the GL context
 * to be current.
 */
#include "render/program.h"

#include <cstdio>

namespace korvane::render {

float detect_max_anisotropy() {
  int major = 0;
  int minor = 0;
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  // A version string that starts with "4.6" gives 4 and 6. A null string, or one without two
  // numbers, counts as having no anisotropic filtering.
  if (version == nullptr || std::sscanf(version, "%i.%i", &major, &minor) != 2) return 0.0f;
  const char* all = nullptr;
  GLint count = 0;
  // A core profile refuses glGetString(GL_EXTENSIONS), so from version 3 on only the count is read
  // here, and extension_listed asks for the names one at a time through the lambda.
  if (major < 3) {
    all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  } else {
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  }
  const bool present = extension_listed(
      major, all, count,
      [](int i) {
        return reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
      },
      "GL_EXT_texture_filter_anisotropic");
  if (!present) return 0.0f;
  GLfloat value = 0.0f;
  glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &value);
  return value;
}

bool software_renderer(const char* renderer) {
  // Building a std::string from a null pointer is undefined, so this test has to come first.
  if (renderer == nullptr) return false;
  const std::string name = renderer;
  for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer", "SwiftShader"}) {
    if (name.find(software) != std::string::npos) return true;
  }
  return false;
}

namespace {

using gpu::AttributeBinding;

// Each binding pairs a shader input's name with the index that the renderers' vertex buffers use
// for it. A mesh set up once can therefore be drawn with different programs.
constexpr AttributeBinding kVertex{gpu::kAttributeVertex, "vertex"};
constexpr AttributeBinding kNormal{gpu::kAttributeNormal, "normal"};
constexpr AttributeBinding kTexCoord{gpu::kAttributeTexCoord, "tex_coord"};
constexpr AttributeBinding kSlot{gpu::kAttributeSlot, "slot"};

constexpr auto load = gpu::load_folder_program;
constexpr auto drop = gpu::drop_program;

}  // namespace

void load_program_table(const std::string& f, ProgramTable& t) {
  t.max_anisotropy = detect_max_anisotropy();
  t.map_anisotropy = software_renderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
                         ? 0.0f
                         : t.max_anisotropy;
  t.flat = load(f, "flat.vp", "flat.fp", {kVertex});
  // The horizontal and vertical halves of a filter differ in their vertex shader and share one
  // fragment shader.
  t.blur15_h = load(f, "blur15_h.vp", "blur15.fp", {kVertex, kTexCoord});
  t.blur15_v = load(f, "blur15_v.vp", "blur15.fp", {kVertex, kTexCoord});
  t.normals = load(f, "normals.vp", "normals.fp", {kVertex, kNormal});
  t.edges = load(f, "edges.vp", "edges.fp", {kVertex, kTexCoord});
  t.resample_h = load(f, "signal/resample_h.vp", "signal/resample.fp", {kVertex, kTexCoord});
  t.resample_v = load(f, "signal/resample_v.vp", "signal/resample.fp", {kVertex, kTexCoord});
  t.average_h = load(f, "signal/average_h.vp", "signal/average.fp", {kVertex, kTexCoord});
  t.average_v = load(f, "signal/average_v.vp", "signal/average.fp", {kVertex, kTexCoord});
  t.contour_h = load(f, "signal/contour_h.vp", "signal/contour.fp", {kVertex, kTexCoord});
  t.contour_v = load(f, "signal/contour_v.vp", "signal/contour.fp", {kVertex, kTexCoord});
  t.palette = load(f, "signal/palette.vp", "signal/palette.fp", {kVertex, kTexCoord});
  t.two_lights_phong = load(f, "2lights_phong.vp", "2lights_phong.fp", {kVertex, kNormal});
  t.two_lights_phong_shadow =
      load(f, "2lights_phong_shadow.vp", "2lights_phong_shadow.fp", {kVertex, kNormal});
  t.texture_replace = load(f, "texture_replace.vp", "texture_replace.fp", {kVertex, kTexCoord});
  t.texture_replace_fade =
      load(f, "texture_replace_fade.vp", "texture_replace_fade.fp", {kVertex, kTexCoord});
  t.texture_color = load(f, "texture_color.vp", "texture_color.fp", {kVertex, kTexCoord});
  t.texture_color_fade =
      load(f, "texture_color_fade.vp", "texture_color_fade.fp", {kVertex, kTexCoord});
  t.texture_crop = load(f, "texture_crop.vp", "texture_crop.fp", {kVertex, kTexCoord});
  t.texture_light = load(f, "texture_light.vp", "texture_light.fp", {kVertex, kNormal, kTexCoord});
  t.texture_light_shadow =
      load(f, "texture_light_shadow.vp", "texture_light_shadow.fp", {kVertex, kNormal, kTexCoord});
  t.texture_shadow = load(f, "texture_shadow.vp", "texture_shadow.fp", {kVertex, kTexCoord});
  t.cubemap_replace = load(f, "cubemap_replace.vp", "cubemap_replace.fp", {kVertex});
  // The fragment shader is the one of two_lights_phong_shadow, so a batched wall and a wall drawn
  // alone are shaded by the same code. Only the vertex stage differs: it takes the extra "slot"
  // input.
  t.batch_lit = load(f, "batch_lit.vp", "2lights_phong_shadow.fp", {kVertex, kNormal, kSlot});
  t.batch_normals = load(f, "batch_normals.vp", "normals.fp", {kVertex, kNormal, kSlot});
}

void delete_programs(ProgramTable& t) {
  // The list is kept by hand: a program added to the table and to load_program_table has to be
  // added here too, or it is not released.
  for (GLuint* p : {&t.flat,
                    &t.blur15_h,
                    &t.blur15_v,
                    &t.normals,
                    &t.edges,
                    &t.resample_h,
                    &t.resample_v,
                    &t.average_h,
                    &t.average_v,
                    &t.contour_h,
                    &t.contour_v,
                    &t.palette,
                    &t.two_lights_phong,
                    &t.two_lights_phong_shadow,
                    &t.texture_replace,
                    &t.texture_replace_fade,
                    &t.texture_color,
                    &t.texture_color_fade,
                    &t.texture_crop,
                    &t.texture_light,
                    &t.texture_light_shadow,
                    &t.texture_shadow,
                    &t.cubemap_replace,
                    &t.batch_lit,
                    &t.batch_normals}) {
    drop(*p);
  }
}

}  // namespace korvane::render
