/*
 * Opens one EGL display for the whole process and builds OpenGL contexts on it without a window.
 * The first create() goes through shared_display(), which tries the platforms in turn and keeps
 * the outcome for later calls. create() then chooses a configuration, makes a context, makes it
 * current and loads the GL entry points, in that order. Each handle is stored in the object once
 * it exists, so fail() can undo a partial attempt through destroy(). To move a context between
 * threads, the old thread calls release() before the new one calls make_current().
 */
#include "gpu/headless_gl.h"

// GLEW must come before any other GL header.
#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace korvane::gpu {
namespace {

const char* egl_error_name(EGLint code) {
  switch (code) {
    case EGL_SUCCESS:
      return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED:
      return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
      return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
      return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
      return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
      return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
      return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE:
      return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY:
      return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
      return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP:
      return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW:
      return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER:
      return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE:
      return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST:
      return "EGL_CONTEXT_LOST";
    default:
      return "unknown EGL error";
  }
}

// Looks for name as a whole word in a space-separated list, where plain strstr would also accept a
// prefix: "OpenGL" must not match inside "OpenGL_ES". A null list counts as empty.
bool has_extension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    const bool starts = p == list || p[-1] == ' ';
    const bool ends = p[n] == '\0' || p[n] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// The EGL display shared by every headless context of the process. EGL hands out one display
// per native display and eglTerminate would pull it from under every other thread's context, so
// it is initialised once and stays initialised until the process ends.
struct SharedDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;
  std::string platform;
  // When false, a context needs a surface to become current, and create() makes a small pbuffer
  // for it.
  bool surfaceless_context = false;
  // Filled only when no display could be opened, with the reasons from the attempts made.
  std::string error;
};

// Returns the display once it is initialised and known to offer desktop OpenGL, else
// EGL_NO_DISPLAY. Each refusal appends its reason to log, prefixed with what, so a total failure
// can list them together.
EGLDisplay try_initialize(EGLDisplay display, std::string& log, const char* what) {
  if (display == EGL_NO_DISPLAY) {
    log += std::string(what) + ": no display (" + egl_error_name(eglGetError()) + "); ";
    return EGL_NO_DISPLAY;
  }
  EGLint major = 0;
  EGLint minor = 0;
  if (eglInitialize(display, &major, &minor) != EGL_TRUE) {
    log += std::string(what) + ": eglInitialize failed (" + egl_error_name(eglGetError()) + "); ";
    return EGL_NO_DISPLAY;
  }
  // Only a display that can give a desktop OpenGL context is of use.
  const char* apis = eglQueryString(display, EGL_CLIENT_APIS);
  if (!has_extension(apis, "OpenGL")) {
    log += std::string(what) + ": no desktop OpenGL; ";
    // The display was initialised just above, so a refused one is shut down again before the next
    // candidate is tried.
    eglTerminate(display);
    return EGL_NO_DISPLAY;
  }
  return display;
}

SharedDisplay open_display() {
  SharedDisplay shared;
  std::string log;
  // Asking without a display gives the client extensions. EGL returns null here if it has no such
  // list, and has_extension then reports both platforms below as absent, leaving the default
  // display.
  const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // A non-null pointer does not prove support, since eglGetProcAddress may return one for a
  // function that is not available. That is why the extension names are checked as well.
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));

  // 1. Mesa's surfaceless platform: works with no display server and no device node access.
  if (get_platform_display != nullptr &&
      has_extension(client_extensions, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = try_initialize(
        get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr), log,
        "surfaceless");
    if (d != EGL_NO_DISPLAY) {
      shared.display = d;
      shared.platform = "surfaceless";
    }
  }
  // 2. An EGL device (a GPU, or Mesa's software device).
  if (shared.display == EGL_NO_DISPLAY && get_platform_display != nullptr &&
      has_extension(client_extensions, "EGL_EXT_platform_device")) {
    auto query_devices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    EGLint count = 0;
    // The first call, with no array, only asks how many devices there are; the second fills the
    // array and sets count to the number written.
    if (query_devices != nullptr && query_devices(0, nullptr, &count) == EGL_TRUE && count > 0) {
      std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
      if (query_devices(count, devices.data(), &count) == EGL_TRUE) {
        // Stops at the first device that initialises, so the order in which EGL lists them decides
        // which one is used.
        for (EGLint i = 0; i < count && shared.display == EGL_NO_DISPLAY; ++i) {
          EGLDisplay d =
              try_initialize(get_platform_display(EGL_PLATFORM_DEVICE_EXT,
                                                  devices[static_cast<size_t>(i)], nullptr),
                             log, "device");
          if (d != EGL_NO_DISPLAY) {
            shared.display = d;
            shared.platform = "device";
          }
        }
      }
    }
  }
  // 3. Whatever the default display is.
  if (shared.display == EGL_NO_DISPLAY) {
    EGLDisplay d = try_initialize(eglGetDisplay(EGL_DEFAULT_DISPLAY), log, "default");
    if (d != EGL_NO_DISPLAY) {
      shared.display = d;
      shared.platform = "default";
    }
  }
  if (shared.display == EGL_NO_DISPLAY) {
    shared.error = "no EGL display with desktop OpenGL could be opened: " + log;
    return shared;
  }
  shared.surfaceless_context =
      has_extension(eglQueryString(shared.display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
  return shared;
}

// Raised before the opening starts, so it reads true even while the display is still being opened
// or after that has failed.
std::atomic<bool> display_opened{false};

// The static local is initialised once, and threads arriving meanwhile wait for it. A failure is
// kept too: later calls get the same error without another attempt.
const SharedDisplay& shared_display() {
  display_opened.store(true);
  static const SharedDisplay shared = open_display();
  return shared;
}

// glewInit writes process-wide function pointers; two threads must not run it at once.
std::mutex glew_mutex;

}  // namespace

bool HeadlessGL::display_opened_in_process() {
  return display_opened.load();
}

HeadlessGL::~HeadlessGL() {
  destroy();
}

// create() may pass error_ itself as message. That works because destroy() leaves error_ alone, so
// the text is still there to assign.
bool HeadlessGL::fail(const std::string& message) {
  destroy();
  error_ = message;
  return false;
}

bool HeadlessGL::create() {
  // Calling create() again drops the earlier context first, so its handles are not lost when the
  // new ones are stored.
  destroy();
  error_.clear();
  const SharedDisplay& shared = shared_display();
  if (shared.display == EGL_NO_DISPLAY) return fail(shared.error);
  EGLDisplay display = shared.display;
  display_ = display;

  // The bound API is per-thread state and decides which kind of context eglCreateContext makes.
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    return fail(std::string("eglBindAPI(EGL_OPENGL_API) failed: ") + egl_error_name(eglGetError()));
  }

  // This attribute is a bit mask, so 0 places no demand on the configuration. With a pbuffer to
  // come, the configuration must support one.
  const EGLint surface_type = shared.surfaceless_context ? 0 : EGL_PBUFFER_BIT;
  const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE,
                                      EGL_OPENGL_BIT,
                                      EGL_SURFACE_TYPE,
                                      surface_type,
                                      EGL_RED_SIZE,
                                      8,
                                      EGL_GREEN_SIZE,
                                      8,
                                      EGL_BLUE_SIZE,
                                      8,
                                      EGL_ALPHA_SIZE,
                                      8,
                                      EGL_NONE};
  EGLConfig config = nullptr;
  EGLint config_count = 0;
  if (eglChooseConfig(display, config_attributes, &config, 1, &config_count) != EGL_TRUE ||
      config_count < 1) {
    return fail(std::string("no EGL configuration for desktop OpenGL on the ") + shared.platform +
                " platform (" + egl_error_name(eglGetError()) + ")");
  }

  // The window's context is a compatibility one; the worker matches it when it can.
  const EGLint profiles[] = {EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                             EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT};
  EGLContext context = EGL_NO_CONTEXT;
  EGLint last_error = EGL_SUCCESS;
  // Compatibility is tried first and core only if that fails. The version is a minimum, so the
  // driver may return a later one that is compatible with 3.3.
  for (EGLint profile : profiles) {
    const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                         3,
                                         EGL_CONTEXT_MINOR_VERSION,
                                         3,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                         profile,
                                         EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (context != EGL_NO_CONTEXT) break;
    // eglGetError resets the code as it reads it, so it is saved here for the message after the
    // loop. If both profiles fail, the core attempt's code is reported.
    last_error = eglGetError();
  }
  if (context == EGL_NO_CONTEXT) {
    return fail(std::string("no OpenGL 3.3 context could be created (") +
                egl_error_name(last_error) + ")");
  }
  // Stored before the next step that can fail, so that fail() destroys it; the pbuffer below is
  // handled the same way.
  context_ = context;

  if (!shared.surfaceless_context) {
    const EGLint pbuffer_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, pbuffer_attributes);
    if (surface == EGL_NO_SURFACE) {
      return fail(std::string("no off-screen EGL surface could be created (") +
                  egl_error_name(eglGetError()) + ")");
    }
    surface_ = surface;
  }
  // GLEW loads its entry points from the current context, so this has to come before glewInit.
  if (!make_current()) return fail(error_);

  {
    std::lock_guard<std::mutex> lock(glew_mutex);
    // Makes GLEW load entry points even for extensions that its look at the extension string did
    // not find, as can happen in a core context.
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    // GLEW also looks for GLX; with no X display it says so after the GL entry points are in.
    if (status != GLEW_OK && status != GLEW_ERROR_NO_GLX_DISPLAY) {
      return fail(std::string("GLEW could not be started: ") +
                  reinterpret_cast<const char*>(glewGetErrorString(status)));
    }
  }
  // glewInit can leave an error from probing the extension string of a core context.
  while (glGetError() != GL_NO_ERROR) {
  }

  // These stay 0 if the queries fail, which the version check then rejects as 0.0.
  GLint major = 0;
  GLint minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Version 4.6 becomes 46, so the comparison with 33 orders versions correctly while minor stays
  // below 10.
  gl_version_ = major * 10 + minor;
  if (gl_version_ < 33) {
    char text[96];
    std::snprintf(text, sizeof text, "OpenGL 3.3 is required, the context offers %d.%d", major,
                  minor);
    return fail(text);
  }
  platform_ = shared.platform;
  return true;
}

bool HeadlessGL::make_current() {
  if (context_ == nullptr) {
    error_ = "no headless GL context";
    return false;
  }
  // Without a pbuffer the context is bound with no surface, which create() allows only when the
  // display supports surfaceless contexts.
  EGLSurface surface = surface_ != nullptr ? static_cast<EGLSurface>(surface_) : EGL_NO_SURFACE;
  // The API is bound again because the calling thread may not be the one that ran create(). It
  // also lets eglGetCurrentContext in release() look at the OpenGL context.
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE ||
      eglMakeCurrent(static_cast<EGLDisplay>(display_), surface, surface,
                     static_cast<EGLContext>(context_)) != EGL_TRUE) {
    error_ = std::string("eglMakeCurrent failed (") + egl_error_name(eglGetError()) + ")";
    return false;
  }
  return true;
}

void HeadlessGL::release() {
  if (display_ == nullptr) return;
  // Detaches only if this context is the current one here, so another context on the calling
  // thread is left in place.
  if (context_ != nullptr && eglGetCurrentContext() == static_cast<EGLContext>(context_)) {
    eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                   EGL_NO_CONTEXT);
  }
}

// Frees the context and surface but leaves the display initialised, since other contexts share it.
// A null display_ marks an object with nothing to free, which makes repeated calls harmless.
void HeadlessGL::destroy() {
  if (display_ == nullptr) return;
  EGLDisplay display = static_cast<EGLDisplay>(display_);
  // EGL puts off destroying a context or surface that is still current, so it is detached first.
  release();
  if (surface_ != nullptr) eglDestroySurface(display, static_cast<EGLSurface>(surface_));
  if (context_ != nullptr) eglDestroyContext(display, static_cast<EGLContext>(context_));
  surface_ = nullptr;
  context_ = nullptr;
  display_ = nullptr;
  gl_version_ = 0;
  platform_.clear();
}

}  // namespace korvane::gpu
