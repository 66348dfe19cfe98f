#include "render/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "render/gl_test_context.h"
#include "render/render_test_util.h"

namespace {

using namespace korvane::render;
namespace gpu = korvane::gpu;
using korvane::render::test::GLTest;
using korvane::render::test::TempFolder;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

const char* kVertex =
    "#version 330\nuniform mat4 mvp_matrix;\nin vec4 vertex;\n"
    "void main() { gl_Position = mvp_matrix * vertex; }\n";
const char* kFragment =
    "#version 330\nuniform vec4 color;\nout vec4 frag_color;\n"
    "void main() { frag_color = color; }\n";

// Pads a shader with a trailing comment to exactly `length` characters.
std::string padded(const std::string& source, size_t length) {
  std::string s = source + "//";
  s.append(length - s.size() - 1, 'x');
  s += '\n';
  EXPECT_EQ(s.size(), length);
  return s;
}

using ProgramTest = GLTest;

TEST_F(ProgramTest, EveryShippedShaderFileCompiles) {
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(shader_folder())) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".vp" && ext != ".fp") continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_LE(text.size(), static_cast<size_t>(gpu::kMaxShaderSource)) << entry.path();
    GLuint shader = glCreateShader(ext == ".vp" ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    char log[1024] = {0};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    EXPECT_EQ(ok, GL_TRUE) << entry.path() << ": " << log;
    glDeleteShader(shader);
  }
  EXPECT_GE(files, 23);
}

TEST_F(ProgramTest, CoreProgramSetLoadsCompletely) {
  gpu::CoreProgramSet set;
  CaptureStderr();
  gpu::load_core_programs(shader_folder(), set);
  EXPECT_EQ(GetCapturedStderr(), "");
  for (GLuint p : {set.flat, set.cubemap_replace, set.flat_clip, set.flat_color_clip,
                   set.two_lights_clip, set.visibility_clip, set.histogram}) {
    EXPECT_NE(p, 0u);
  }
  // Image load and store is there wherever the test contexts run.
  if (GLEW_VERSION_4_2) {
    EXPECT_NE(set.surface_bounds, 0u);
  }
  // Attributes sit at their shared numbers.
  EXPECT_EQ(glGetAttribLocation(set.flat, "vertex"), 0);
  EXPECT_EQ(glGetAttribLocation(set.flat_color_clip, "vertex"), 0);
  EXPECT_EQ(glGetAttribLocation(set.flat_color_clip, "color"), 1);
  EXPECT_EQ(glGetAttribLocation(set.two_lights_clip, "normal"), 2);
  EXPECT_EQ(glGetAttribLocation(set.histogram, "position"), 0);
  // The uniforms the image method looks up exist.
  const std::map<GLuint, std::vector<const char*>> uniforms = {
      {set.flat, {"mvp_matrix", "color"}},
      {set.flat_clip, {"mvp_matrix", "mv_matrix", "color", "clip_plane"}},
      {set.flat_color_clip, {"mvp_matrix", "mv_matrix", "clip_plane", "discarded_color"}},
      {set.visibility_clip,
       {"rx_area_dimension", "rx_area_transform", "scene_mvp_matrix", "scene_mv_matrix",
        "scene_clip_plane"}},
      {set.histogram, {"bins"}},
  };
  for (const auto& [program, names] : uniforms) {
    for (const char* name : names) EXPECT_GE(glGetUniformLocation(program, name), 0) << name;
  }
  delete_programs(set);
  EXPECT_EQ(set.flat, 0u);
}

TEST_F(ProgramTest, MainTableLoadsEveryProgramWhoseFilesAreShipped) {
  ProgramTable table;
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
    if (std::filesystem::exists(vp) && std::filesystem::exists(fp)) {
      EXPECT_NE(e.handle, 0u) << e.vertex;
    } else {
      EXPECT_EQ(e.handle, 0u) << e.vertex;
      const std::string missing = std::filesystem::exists(vp) ? fp : vp;
      EXPECT_THAT(messages, HasSubstr("The shader at " + missing + " could not be found.\n"));
    }
  }
  // Every program of the table is shipped: a start-up never reports a missing shader.
  for (const auto& e : entries) EXPECT_NE(e.handle, 0u) << e.vertex;
  EXPECT_EQ(messages.find("could not be found"), std::string::npos) << messages;
  for (const char* name :
       {"dimm", "fade", "mvp_matrix", "depth_mvp_matrix", "shadow_map", "color_map"}) {
    EXPECT_GE(glGetUniformLocation(table.texture_shadow, name), 0) << name;
  }
  EXPECT_EQ(glGetAttribLocation(table.texture_replace, "tex_coord"), 3);
  EXPECT_EQ(glGetAttribLocation(table.blur15_h, "vertex"), 0);
  EXPECT_GE(table.max_anisotropy, 0.0f);
  // The map's texture is filtered anisotropically unless a software rasteriser draws it.
  const bool software = software_renderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  EXPECT_EQ(table.map_anisotropy, software ? 0.0f : table.max_anisotropy);
  delete_programs(table);
}

TEST_F(ProgramTest, ShaderOfExactlyTheLimitLoadsAndOneMoreIsNotFound) {
  TempFolder folder;
  const std::string vp = folder.path() + "a.vp";
  const std::string fp = folder.path() + "a.fp";
  write_text(vp, padded(kVertex, 8192));
  write_text(fp, padded(kFragment, 8192));
  CaptureStderr();
  GLuint program = gpu::load_program(vp, fp, {{0, "vertex"}});
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_NE(program, 0u);
  glDeleteProgram(program);

  write_text(vp, padded(kVertex, 8193));
  CaptureStderr();
  EXPECT_EQ(gpu::load_program(vp, fp, {{0, "vertex"}}), 0u);
  EXPECT_EQ(GetCapturedStderr(), "The shader at " + vp + " could not be found.\n");

  write_text(vp, kVertex);
  write_text(fp, padded(kFragment, 8193));
  CaptureStderr();
  EXPECT_EQ(gpu::load_program(vp, fp, {{0, "vertex"}}), 0u);
  EXPECT_EQ(GetCapturedStderr(), "The shader at " + fp + " could not be found.\n");

  CaptureStderr();
  EXPECT_EQ(gpu::load_program(folder.path() + "none.vp", fp, {}), 0u);
  EXPECT_EQ(GetCapturedStderr(),
            "The shader at " + folder.path() + "none.vp could not be found.\n");
}

TEST_F(ProgramTest, VertexCompileErrorIsReportedFirstAndAlone) {
  TempFolder folder;
  const std::string vp = folder.path() + "bad.vp";
  const std::string fp = folder.path() + "bad.fp";
  write_text(vp, "#version 330\nvoid main() { gl_Position = undeclared_thing; }\n");
  write_text(fp, "#version 330\nvoid main() { this is not glsl }\n");
  CaptureStderr();
  EXPECT_EQ(gpu::load_program(vp, fp, {{0, "vertex"}}), 0u);
  const std::string both = GetCapturedStderr();
  EXPECT_EQ(both.rfind("The shader at " + vp + " failed to compile with the following error:\n", 0),
            0u)
      << both;
  EXPECT_EQ(both.find(fp), std::string::npos);

  write_text(vp, kVertex);
  CaptureStderr();
  EXPECT_EQ(gpu::load_program(vp, fp, {{0, "vertex"}}), 0u);
  const std::string fragment_only = GetCapturedStderr();
  EXPECT_EQ(fragment_only.rfind(
                "The shader at " + fp + " failed to compile with the following error:\n", 0),
            0u)
      << fragment_only;
}

TEST_F(ProgramTest, LinkErrorNamesBothFiles) {
  TempFolder folder;
  const std::string vp = folder.path() + "l.vp";
  const std::string fp = folder.path() + "l.fp";
  write_text(vp, "#version 330\nin vec4 vertex;\nvoid main() { gl_Position = vertex; }\n");
  // The fragment shader compiles but has no main function.
  write_text(fp, "#version 330\nout vec4 c;\nvoid helper() { c = vec4(1.0); }\n");
  CaptureStderr();
  EXPECT_EQ(gpu::load_program(vp, fp, {{0, "vertex"}}), 0u);
  const std::string text = GetCapturedStderr();
  EXPECT_EQ(
      text.rfind(
          "The programs " + vp + " and " + fp + " failed to link with the following errors:\n", 0),
      0u)
      << text;
}

TEST_F(ProgramTest, AnisotropyFollowsTheExtension) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  bool present = false;
  for (GLint i = 0; i < count; ++i) {
    const char* name =
        reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (std::string(name) == "GL_EXT_texture_filter_anisotropic") present = true;
  }
  const float value = detect_max_anisotropy();
  if (present) {
    GLfloat driver = 0;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &driver);
    EXPECT_EQ(value, driver);
    EXPECT_GE(value, 1.0f);
  } else {
    EXPECT_EQ(value, 0.0f);
  }
}

TEST(ShaderFolder, WorkingDirectoryFirstThenBesideTheExecutableThenTheInstallation) {
  TempFolder root;
  const auto previous = std::filesystem::current_path();
  std::filesystem::create_directories(root.path() + "bin");
  std::filesystem::create_directories(root.path() + "work");
  std::filesystem::current_path(root.path() + "work");
  const std::string exe = root.path() + "bin/korvane";
  // Nothing exists: beside the executable.
  EXPECT_EQ(gpu::shader_folder_for(exe), root.path() + "bin/shaders/");
  std::filesystem::create_directories(root.path() + "share/korvane/shaders");
  EXPECT_EQ(gpu::shader_folder_for(exe), root.path() + "bin/../share/korvane/shaders/");
  std::filesystem::create_directories(root.path() + "bin/shaders");
  EXPECT_EQ(gpu::shader_folder_for(exe), root.path() + "bin/shaders/");
  std::filesystem::create_directories(root.path() + "work/shaders");
  EXPECT_EQ(gpu::shader_folder_for(exe), "shaders/");
  std::filesystem::current_path(previous);
}

TEST(SoftwareRenderer, NamesMesasAndOtherSoftwareRasterisersOnly) {
  struct Case {
    const char* renderer;
    bool software;
  };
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
  auto at = [&](int i) { return names[i]; };
  const char* ext = "GL_EXT_texture_filter_anisotropic";
  EXPECT_FALSE(extension_listed(3, nullptr, 3, at, ext));
  EXPECT_TRUE(extension_listed(2, "GL_ARB_foo GL_EXT_texture_filter_anisotropic_x", 0, at, ext));
  EXPECT_FALSE(extension_listed(2, "GL_ARB_foo", 3, at, ext));
  EXPECT_FALSE(extension_listed(2, nullptr, 3, at, ext));
  names[1] = "GL_EXT_texture_filter_anisotropic";
  EXPECT_TRUE(extension_listed(4, nullptr, 3, at, ext));
  EXPECT_FALSE(extension_listed(4, nullptr, 1, at, ext));
}

}  // namespace
