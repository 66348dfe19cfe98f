/*
 * Checks how shader files become GL programs and where the shader folder is looked for. The tests
 * write small sources into a temporary folder, load them, and compare both the returned program (0
 * on failure) and the text captured from stderr. The shipped shaders are compiled one by one and
 * then loaded as the core set, whose attribute numbers and uniform names are checked. The GL tests
 * share one context through the fixture, which also fails a test that leaves a GL error pending;
 * the folder search needs no GL.
 */
#include "gpu/program.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gpu/gl_test_context.h"

namespace {

using namespace korvane::gpu;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class ProgramTest : public test::GLTest {};

// A fresh folder that disappears with the object.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the final name over the X characters in place, so pattern holds the real
    // folder afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane_gpu_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern + "/";
  }
  ~TempFolder() {
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // Two copies would hold the same path, and the first to go would delete the files under the
  // other.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // With a trailing slash.
  const std::string& path() const { return path_; }

 private:
  // Stays empty when the folder could not be made, and the destructor then removes nothing.
  std::string path_;
};

void write_text(const std::string& path, const std::string& text) {
  // Truncating lets a test write the same path again with a shorter text; binary mode keeps the
  // length exact.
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
  // The source must be at least 3 characters shorter than `length`, or the unsigned subtraction
  // wraps. A source of 100 padded to 8192 gets "//", 8089 times x and a newline: 100 + 2 + 8089 +
  // 1.
  std::string s = source + "//";
  s.append(length - s.size() - 1, 'x');
  s += '\n';
  EXPECT_EQ(s.size(), length);
  return s;
}

TEST_F(ProgramTest, EveryShippedShaderFileCompiles) {
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(shader_folder())) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".vp" && ext != ".fp") continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_LE(text.size(), static_cast<size_t>(kMaxShaderSource)) << entry.path();
    GLuint shader = glCreateShader(ext == ".vp" ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* source = text.c_str();
    // A null length array means the source ends at its terminating zero, which c_str() supplies.
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    char log[1024] = {0};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    EXPECT_EQ(ok, GL_TRUE) << entry.path() << ": " << log;
    glDeleteShader(shader);
  }
  // Without this lower bound a folder with no shaders in it would pass, as the loop would check
  // nothing.
  EXPECT_GE(files, 23);
}

TEST_F(ProgramTest, CoreProgramSetLoadsCompletely) {
  CoreProgramSet set;
  // One capture of stderr can be open at a time, so each is closed by GetCapturedStderr() before
  // the next begins.
  CaptureStderr();
  load_core_programs(shader_folder(), set);
  EXPECT_EQ(GetCapturedStderr(), "");
  for (GLuint p : {set.flat, set.cubemap_replace, set.flat_clip, set.flat_color_clip,
                   set.two_lights_clip, set.visibility_clip, set.histogram}) {
    EXPECT_NE(p, 0u);
  }
  // Image load and store is there wherever the test contexts run.
  if (GLEW_VERSION_4_2) {
    // Tested apart from the others because image load and store came with OpenGL 4.2, above the
    // 3.3 a context has to offer.
    EXPECT_NE(set.surface_bounds, 0u);
  }
  // Attributes sit at their shared numbers.
  EXPECT_EQ(glGetAttribLocation(set.flat, "vertex"), 0);
  EXPECT_EQ(glGetAttribLocation(set.flat_color_clip, "vertex"), 0);
  EXPECT_EQ(glGetAttribLocation(set.flat_color_clip, "color"), 1);
  EXPECT_EQ(glGetAttribLocation(set.two_lights_clip, "normal"), 2);
  // Here the attribute at 0 is called "position", not "vertex"; the number is what counts.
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
  // The location is -1 for a uniform that is declared but unused, since the linker drops it, so
  // this also shows that the shaders use each name.
  for (const auto& [program, names] : uniforms) {
    for (const char* name : names) EXPECT_GE(glGetUniformLocation(program, name), 0) << name;
  }
  delete_programs(set);
  // Deleting also resets the handle, so a stale program number is not left in the set.
  EXPECT_EQ(set.flat, 0u);
}

TEST_F(ProgramTest, ShaderOfExactlyTheLimitLoadsAndOneMoreIsNotFound) {
  TempFolder folder;
  const std::string vp = folder.path() + "a.vp";
  const std::string fp = folder.path() + "a.fp";
  write_text(vp, padded(kVertex, 8192));
  write_text(fp, padded(kFragment, 8192));
  CaptureStderr();
  GLuint program = load_program(vp, fp, {{0, "vertex"}});
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_NE(program, 0u);
  glDeleteProgram(program);

  // One character over the limit gives the same message as a missing file.
  write_text(vp, padded(kVertex, 8193));
  CaptureStderr();
  EXPECT_EQ(load_program(vp, fp, {{0, "vertex"}}), 0u);
  EXPECT_EQ(GetCapturedStderr(), "The shader at " + vp + " could not be found.\n");

  // The vertex file is made loadable again, so that the fault can lie in the fragment file alone.
  write_text(vp, kVertex);
  write_text(fp, padded(kFragment, 8193));
  CaptureStderr();
  EXPECT_EQ(load_program(vp, fp, {{0, "vertex"}}), 0u);
  EXPECT_EQ(GetCapturedStderr(), "The shader at " + fp + " could not be found.\n");

  // The fragment file is still one character too long here, yet the exact comparison allows the
  // vertex message alone: loading stops at the first file that fails.
  CaptureStderr();
  EXPECT_EQ(load_program(folder.path() + "none.vp", fp, {}), 0u);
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
  EXPECT_EQ(load_program(vp, fp, {{0, "vertex"}}), 0u);
  const std::string both = GetCapturedStderr();
  // rfind with position 0 tests for a prefix. The driver's own log follows it and differs between
  // drivers, so it is not compared.
  EXPECT_EQ(both.rfind("The shader at " + vp + " failed to compile with the following error:\n", 0),
            0u)
      << both;
  // Both files are broken, but the fragment file must not be mentioned while the vertex shader
  // fails.
  EXPECT_EQ(both.find(fp), std::string::npos);

  write_text(vp, kVertex);
  CaptureStderr();
  EXPECT_EQ(load_program(vp, fp, {{0, "vertex"}}), 0u);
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
  EXPECT_EQ(load_program(vp, fp, {{0, "vertex"}}), 0u);
  const std::string text = GetCapturedStderr();
  EXPECT_EQ(
      text.rfind(
          "The programs " + vp + " and " + fp + " failed to link with the following errors:\n", 0),
      0u)
      << text;
}

TEST(ShaderFolder, WorkingDirectoryFirstThenBesideTheExecutableThenTheInstallation) {
  // Declared before the working directory is changed and destroyed after it is restored, so the
  // folder is not deleted while the process stands in it.
  TempFolder root;
  const auto previous = std::filesystem::current_path();
  std::filesystem::create_directories(root.path() + "bin");
  std::filesystem::create_directories(root.path() + "work");
  std::filesystem::current_path(root.path() + "work");
  const std::string exe = root.path() + "bin/korvane";
  // Nothing exists: beside the executable.
  EXPECT_EQ(shader_folder_for(exe), root.path() + "bin/shaders/");
  // The folders are created from the lowest priority to the highest, so each new one must win over
  // those already there.
  std::filesystem::create_directories(root.path() + "share/korvane/shaders");
  // The ".." stays in the result; the path is not normalised.
  EXPECT_EQ(shader_folder_for(exe), root.path() + "bin/../share/korvane/shaders/");
  std::filesystem::create_directories(root.path() + "bin/shaders");
  EXPECT_EQ(shader_folder_for(exe), root.path() + "bin/shaders/");
  std::filesystem::create_directories(root.path() + "work/shaders");
  // This result is relative, so it holds as long as the working directory does not change.
  EXPECT_EQ(shader_folder_for(exe), "shaders/");
  // The working directory belongs to the whole process. The checks above are EXPECTs, so a failed
  // one still gets here and later tests are not affected.
  std::filesystem::current_path(previous);
}

}  // namespace
