/*
 * These tests check the shader program table, the anisotropy detection and two string helpers that
 * classify a renderer name and look up an extension. The ProgramTest cases run on the GLTest
 * fixture because they ask the driver for programs, uniforms and extensions, while the other two
 * suites pass in plain strings and need no GL calls. The table test loads once, then compares each
 * handle with the shader files on disk and with the text written to stderr during the load.
 */
#include "render/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "render/gl_test_context.h"

namespace {

using namespace korvane::render;
using korvane::render::test::GLTest;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

using ProgramTest = GLTest;

TEST_F(ProgramTest, MainTableLoadsEveryProgramWhoseFilesAreShipped) {
  ProgramTable table;
  // Capturing has to start before the load, since the messages of missing shaders are read back
  // from stderr afterwards.
  CaptureStderr();
  load_program_table(shader_folder(), table);
  const std::string messages = GetCapturedStderr();
  const struct {
    GLuint handle;
    const char* vertex;
    const char* fragment;
  } entries[] = {
      {table.flat, "flat.vp", "flat.fp"},
      {table.blur15_h, "blur15_h.vp", "blur15.fp"},
      {table.blur15_v, "blur15_v.vp", "blur15.fp"},
      {table.normals, "normals.vp", "normals.fp"},
      {table.edges, "edges.vp", "edges.fp"},
      {table.resample_h, "signal/resample_h.vp", "signal/resample.fp"},
      {table.resample_v, "signal/resample_v.vp", "signal/resample.fp"},
      {table.average_h, "signal/average_h.vp", "signal/average.fp"},
      {table.average_v, "signal/average_v.vp", "signal/average.fp"},
      {table.contour_h, "signal/contour_h.vp", "signal/contour.fp"},
      {table.contour_v, "signal/contour_v.vp", "signal/contour.fp"},
      {table.palette, "signal/palette.vp", "signal/palette.fp"},
      {table.two_lights_phong, "2lights_phong.vp", "2lights_phong.fp"},
      {table.two_lights_phong_shadow, "2lights_phong_shadow.vp", "2lights_phong_shadow.fp"},
      {table.texture_replace, "texture_replace.vp", "texture_replace.fp"},
      {table.texture_replace_fade, "texture_replace_fade.vp", "texture_replace_fade.fp"},
      {table.texture_color, "texture_color.vp", "texture_color.fp"},
      {table.texture_color_fade, "texture_color_fade.vp", "texture_color_fade.fp"},
      {table.texture_crop, "texture_crop.vp", "texture_crop.fp"},
      {table.texture_light, "texture_light.vp", "texture_light.fp"},
      {table.texture_light_shadow, "texture_light_shadow.vp", "texture_light_shadow.fp"},
      {table.texture_shadow, "texture_shadow.vp", "texture_shadow.fp"},
      {table.cubemap_replace, "cubemap_replace.vp", "cubemap_replace.fp"},
      {table.batch_lit, "batch_lit.vp", "2lights_phong_shadow.fp"},
      {table.batch_normals, "batch_normals.vp", "normals.fp"},
  };
  for (const auto& e : entries) {
    const std::string vp = shader_folder() + e.vertex;
    const std::string fp = shader_folder() + e.fragment;
    // A program needs both of its files, so one missing file is enough to expect handle 0 and a
    // message.
    if (std::filesystem::exists(vp) && std::filesystem::exists(fp)) {
      EXPECT_NE(e.handle, 0u) << e.vertex;
    } else {
      EXPECT_EQ(e.handle, 0u) << e.vertex;
      // If only the fragment file is absent, its path is expected; if both are absent, the vertex
      // path is.
      const std::string missing = std::filesystem::exists(vp) ? fp : vp;
      EXPECT_THAT(messages, HasSubstr("The shader at " + missing + " could not be found.\n"));
    }
  }
  // Every program of the table is shipped: a start-up never reports a missing shader.
  for (const auto& e : entries) EXPECT_NE(e.handle, 0u) << e.vertex;
  EXPECT_EQ(messages.find("could not be found"), std::string::npos) << messages;
  // A uniform that the linked program does not use has location -1, so this also shows that the
  // shaders really read each of these names.
  for (const char* name :
       {"dimm", "fade", "mvp_matrix", "depth_mvp_matrix", "shadow_map", "color_map"}) {
    EXPECT_GE(glGetUniformLocation(table.texture_shadow, name), 0) << name;
  }
  // Attribute positions are fixed, not left to the linker: tex_coord is at 3 and vertex at 0.
  EXPECT_EQ(glGetAttribLocation(table.texture_replace, "tex_coord"), 3);
  EXPECT_EQ(glGetAttribLocation(table.blur15_h, "vertex"), 0);
  EXPECT_GE(table.max_anisotropy, 0.0f);
  // The map's texture is filtered anisotropically unless a software rasteriser draws it.
  const bool software = software_renderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  EXPECT_EQ(table.map_anisotropy, software ? 0.0f : table.max_anisotropy);
  delete_programs(table);
}

TEST_F(ProgramTest, AnisotropyFollowsTheExtension) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  bool present = false;
  for (GLint i = 0; i < count; ++i) {
    const char* name =
        reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    // Comparing whole strings keeps a longer name that merely begins with this one from counting
    // as present.
    if (std::string(name) == "GL_EXT_texture_filter_anisotropic") present = true;
  }
  const float value = detect_max_anisotropy();
  if (present) {
    GLfloat driver = 0;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &driver);
    EXPECT_EQ(value, driver);
    // A value of 0 is reserved for a missing extension, so a present one must give at least 1.
    EXPECT_GE(value, 1.0f);
  } else {
    EXPECT_EQ(value, 0.0f);
  }
}

TEST(SoftwareRenderer, NamesMesasAndOtherSoftwareRasterisersOnly) {
  struct Case {
    const char* renderer;
    bool software;
  };
  // Hardware drivers can mention Mesa or LLVM too, as the Intel and Radeon rows do, so neither
  // word alone may decide. An empty or null name counts as hardware.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa DRI Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"Software Rasterizer", true},
      {"Google SwiftShader", true},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(software_renderer(c.renderer), c.software) << (c.renderer ? c.renderer : "null");
  }
}

TEST(ExtensionListed, SubstringBeforeVersion3AndWholeNamesFrom3) {
  const char* names[] = {"GL_ARB_foo", "GL_EXT_texture_filter_anisotropic_x", "GL_EXT_bar"};
  // The lambda captures the array by reference, so the later change to names[1] is seen through
  // it.
  auto at = [&](int i) { return names[i]; };
  const char* ext = "GL_EXT_texture_filter_anisotropic";
  // From version 3 on, names are compared whole: the entry ending in _x is not a match, and the
  // null string is not consulted.
  EXPECT_FALSE(extension_listed(3, nullptr, 3, at, ext));
  // Before version 3 the same longer name does match, because the string is searched for a
  // substring; the count of 0 plays no part.
  EXPECT_TRUE(extension_listed(2, "GL_ARB_foo GL_EXT_texture_filter_anisotropic_x", 0, at, ext));
  EXPECT_FALSE(extension_listed(2, "GL_ARB_foo", 3, at, ext));
  EXPECT_FALSE(extension_listed(2, nullptr, 3, at, ext));
  names[1] = "GL_EXT_texture_filter_anisotropic";
  EXPECT_TRUE(extension_listed(4, nullptr, 3, at, ext));
  // With a count of 1 only index 0 may be looked at, so the match at index 1 stays unseen.
  EXPECT_FALSE(extension_listed(4, nullptr, 1, at, ext));
}

}  // namespace
