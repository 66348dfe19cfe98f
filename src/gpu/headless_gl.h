#pragma once

#include <string>

namespace korvane::gpu {

// An off-screen OpenGL 3.3 context of its own for a worker thread or a command-line tool.
// Built on EGL: the Mesa surfaceless platform when it is there (no display server needed),
// else an EGL device, else the default display with a small pbuffer. All drawing goes into
// framebuffer objects; the context has no usable default framebuffer.
//
// One object per thread: create() makes the context current on the calling thread and
// initialises GLEW in it. The context can be released and made current on another thread,
// but it is current on at most one thread at a time.
class HeadlessGL {
 public:
  HeadlessGL() = default;
  ~HeadlessGL();
  HeadlessGL(const HeadlessGL&) = delete;
  HeadlessGL& operator=(const HeadlessGL&) = delete;

  // Creates the context (compatibility profile 3.3 or later when the driver has one, else core
  // 3.3), makes it current and loads the GL entry points. On failure returns false and
  // error() tells why; nothing is left behind.
  bool create();
  // Makes the context current on the calling thread.
  bool make_current();
  // Detaches the context from the calling thread.
  void release();
  // Releases and destroys the context and its surface (safe to call twice).
  void destroy();

  bool valid() const { return context_ != nullptr; }
  // Whether any object of this process has opened the shared EGL display (a
  // process forked after that inherits the driver's state half made).
  static bool display_opened_in_process();
  // Which EGL platform the context came from ("surfaceless", "device" or "default").
  const std::string& platform() const { return platform_; }
  // The GL version the context reports, as major * 10 + minor (33 for 3.3).
  int gl_version() const { return gl_version_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& message);

  void* display_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;
  int gl_version_ = 0;
  std::string platform_;
  std::string error_;
};

}  // namespace korvane::gpu
