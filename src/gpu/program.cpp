/*
 * Builds GL programs from shader files and finds the folder that holds them. load_program reads,
 * compiles and links one vertex and fragment pair, and returns 0 after printing the reason to
 * stderr when a step fails. load_core_programs fills a set of handles through it, and
 * delete_programs empties the set. A GL context must be current, with its entry points loaded,
 * before programs are loaded or deleted.
 */
#include "gpu/program.h"

#include <cstdio>
#include <filesystem>

namespace korvane::gpu {
namespace {

// Reads a whole shader file into `source` (zero-terminated). False when it cannot be opened or
// holds more than kMaxShaderSource characters.
bool read_shader(const std::string& path, char (&source)[kMaxShaderSource + 1]) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  // Reads at most kMaxShaderSource characters, which leaves the last element of the array for the
  // terminator.
  size_t length = std::fread(source, 1, kMaxShaderSource, file);
  // A full buffer may be an exact fit or a cut-off file, so one more character is tried: only a
  // file that goes on is refused.
  const bool longer = length == static_cast<size_t>(kMaxShaderSource) && std::fgetc(file) != EOF;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (longer || failed) return false;
  source[length] = '\0';
  return true;
}

}  // namespace

GLuint load_program(const std::string& vertex_path, const std::string& fragment_path,
                    std::initializer_list<AttributeBinding> attributes) {
  // One buffer per thread: the GUI thread and the image-method worker load independently.
  thread_local char source[kMaxShaderSource + 1];
  GLuint vertex_shader = glCreateShader(GL_VERTEX_SHADER);
  GLuint fragment_shader = glCreateShader(GL_FRAGMENT_SHADER);
  auto drop_shaders = [&] {
    glDeleteShader(vertex_shader);
    glDeleteShader(fragment_shader);
  };

  if (!read_shader(vertex_path, source)) {
    drop_shaders();
    std::fprintf(stderr, "The shader at %s could not be found.\n", vertex_path.c_str());
    return 0;
  }
  const char* text = source;
  // GL copies the text during this call, which is why the fragment shader can be read into the
  // same buffer next.
  glShaderSource(vertex_shader, 1, &text, nullptr);
  if (!read_shader(fragment_path, source)) {
    drop_shaders();
    std::fprintf(stderr, "The shader at %s could not be found.\n", fragment_path.c_str());
    return 0;
  }
  glShaderSource(fragment_shader, 1, &text, nullptr);

  glCompileShader(vertex_shader);
  glCompileShader(fragment_shader);
  const struct {
    GLuint shader;
    const std::string& path;
  } shaders[] = {{vertex_shader, vertex_path}, {fragment_shader, fragment_path}};
  // Each shader is checked before linking, so that the message names the file at fault.
  for (const auto& s : shaders) {
    GLint compiled = GL_FALSE;
    glGetShaderiv(s.shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
      char log[1024] = {0};
      glGetShaderInfoLog(s.shader, sizeof log, nullptr, log);
      std::fprintf(stderr, "The shader at %s failed to compile with the following error:\n%s\n",
                   s.path.c_str(), log);
      drop_shaders();
      return 0;
    }
  }

  GLuint program = glCreateProgram();
  glAttachShader(program, vertex_shader);
  glAttachShader(program, fragment_shader);
  // Locations take effect at link time, so they have to be bound before glLinkProgram.
  for (const AttributeBinding& binding : attributes) {
    glBindAttribLocation(program, binding.first, binding.second);
  }
  glLinkProgram(program);
  drop_shaders();  // they live on while attached

  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    char log[1024] = {0};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    std::fprintf(stderr, "The programs %s and %s failed to link with the following errors:\n%s\n",
                 vertex_path.c_str(), fragment_path.c_str(), log);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// Prefers "shaders" in the working directory, then beside the executable, then in the install
// tree. For /opt/bin/tool the last two are /opt/bin/shaders/ and
// /opt/bin/../share/korvane/shaders/. If none exists, the path beside the executable is returned,
// and loading from it then reports the missing files.
std::string shader_folder_for(const std::string& executable) {
  namespace fs = std::filesystem;
  // With an error code passed in, is_directory does not throw; a path that cannot be examined
  // counts as no directory.
  std::error_code ignored;
  if (fs::is_directory("shaders", ignored)) return "shaders/";
  const fs::path folder = fs::path(executable).parent_path();
  const fs::path beside = folder / "shaders";
  const fs::path installed = folder / ".." / "share" / "korvane" / "shaders";
  if (!fs::is_directory(beside, ignored) && fs::is_directory(installed, ignored)) {
    return installed.string() + "/";
  }
  return beside.string() + "/";
}

namespace {

constexpr AttributeBinding kVertex{kAttributeVertex, "vertex"};
constexpr AttributeBinding kColor{kAttributeColor, "color"};
constexpr AttributeBinding kNormal{kAttributeNormal, "normal"};
// Shares its location with kVertex under another attribute name, so the same vertex array layout
// serves both.
constexpr AttributeBinding kPosition{kAttributeVertex, "position"};

constexpr auto load = load_folder_program;
constexpr auto drop = drop_program;

}  // namespace

// The names are joined without a separator, so folder must end in a slash, as the result of
// shader_folder_for does.
GLuint load_folder_program(const std::string& folder, const char* vertex, const char* fragment,
                           std::initializer_list<AttributeBinding> attributes) {
  return load_program(folder + vertex, folder + fragment, attributes);
}

// Zeroes the caller's handle, so dropping it again does nothing.
void drop_program(GLuint& program) {
  if (program != 0) glDeleteProgram(program);
  program = 0;
}

// A program that fails to load leaves 0 in its own handle and the rest are still loaded.
void load_core_programs(const std::string& f, CoreProgramSet& s) {
  s.flat = load(f, "flat.vp", "flat.fp", {kVertex});
  s.cubemap_replace = load(f, "cubemap_replace.vp", "cubemap_replace.fp", {kVertex});
  s.flat_clip = load(f, "core/flat_clip.vp", "core/flat_clip.fp", {kVertex});
  s.flat_color_clip =
      load(f, "core/flat_color_clip.vp", "core/flat_color_clip.fp", {kVertex, kColor});
  s.two_lights_clip = load(f, "core/2lights_clip.vp", "core/2lights_clip.fp", {kVertex, kNormal});
  s.visibility_clip = load(f, "core/visibility_clip.vp", "core/visibility_clip.fp", {kVertex});
  s.histogram = load(f, "core/histogram.vp", "core/histogram.fp", {kPosition});
  // The GLEW flags are set by glewInit. Without image load/store, surface_bounds is not assigned
  // and keeps the value it had.
  if (GLEW_VERSION_4_2 || GLEW_ARB_shader_image_load_store)
    s.surface_bounds =
        load(f, "core/flat_color_clip.vp", "core/surface_bounds.fp", {kVertex, kColor});
}

void delete_programs(CoreProgramSet& s) {
  // The list holds pointers so that drop zeroes the members themselves. A program added to the set
  // needs an entry here too, or it is not deleted.
  for (GLuint* p : {&s.flat, &s.cubemap_replace, &s.flat_clip, &s.flat_color_clip,
                    &s.two_lights_clip, &s.visibility_clip, &s.histogram, &s.surface_bounds}) {
    drop(*p);
  }
}

}  // namespace korvane::gpu
