/*
 * Sets the icon, class, title and background of the window that the current GLX context draws to,
 * and answers two questions about the X display. Display and window are looked up afresh in each
 * call, so the calling thread must have a context current first; nothing is remembered between
 * calls. Each setter that gets through ends with XFlush, since Xlib would otherwise hold the
 * requests in its output buffer.
 */
#include "app/x11.h"

#include <GL/glew.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "render/image.h"

namespace korvane::app {

unsigned long current_x_window() {
  return glXGetCurrentDisplay() != nullptr ? glXGetCurrentDrawable() : 0;
}

std::vector<unsigned long> icon_data(const unsigned char* rgba, int width, int height, int size) {
  std::vector<unsigned long> out;
  // Two entries for the size, then one per pixel: 1026 for a size of 32.
  out.reserve(2 + static_cast<size_t>(size) * static_cast<size_t>(size));
  out.push_back(static_cast<unsigned long>(size));
  out.push_back(static_cast<unsigned long>(size));
  for (int row = 0; row < size; ++row) {
    // Rows of the picture are bottom first; the icon's are top first.
    const int sy = height - 1 - (row * height) / size;
    for (int col = 0; col < size; ++col) {
      // Nearest neighbour without filtering: at width 64 and size 16, column 3 reads source column
      // 12.
      const int sx = (col * width) / size;
      const unsigned char* p = rgba + (static_cast<size_t>(sy) * width + sx) * 4;
      out.push_back((static_cast<unsigned long>(p[3]) << 24) |
                    (static_cast<unsigned long>(p[0]) << 16) |
                    (static_cast<unsigned long>(p[1]) << 8) | p[2]);
    }
  }
  return out;
}

bool set_window_icon(const std::string& png_path) {
  Display* display = glXGetCurrentDisplay();
  const Window window = current_x_window();
  if (display == nullptr || window == 0) return false;
  int width = 0, height = 0;
  GLenum internal_format = 0, pixel_format = 0;
  unsigned char* pixels = nullptr;
  if (!render::read_png(png_path, width, height, internal_format, pixel_format, pixels))
    return false;
  std::vector<unsigned long> data = icon_data(pixels, width, height, 32);
  const std::vector<unsigned long> small = icon_data(pixels, width, height, 16);
  // icon_data copied what it needs, so the pixels can go before the property is set.
  std::free(pixels);
  // Both sizes share one property, each behind its own width and height: 1026 + 258 = 1284
  // entries.
  data.insert(data.end(), small.begin(), small.end());
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  // Format 32 makes Xlib read an array of C long, even where long has 64 bits, hence the element
  // type. The count is in elements, not bytes.
  XChangeProperty(display, window, icon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
  XFlush(display);
  return true;
}

void set_window_class() {
  Display* display = glXGetCurrentDisplay();
  const Window window = current_x_window();
  if (display == nullptr || window == 0) return;
  XClassHint* hint = XAllocClassHint();
  if (hint == nullptr) return;
  // The hint's fields are non-const char*, so the strings are local arrays; XFree below releases
  // the struct alone.
  char name[] = "korvane";
  char type[] = "Korvane";
  hint->res_name = name;
  hint->res_class = type;
  XSetClassHint(display, window, hint);
  XFree(hint);
  XFlush(display);
}

void set_window_title(const std::string& title) {
  Display* display = glXGetCurrentDisplay();
  const Window window = current_x_window();
  if (display == nullptr || window == 0) return;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const auto* bytes = reinterpret_cast<const unsigned char*>(title.c_str());
  const int length = static_cast<int>(title.size());
  // The older WM_ names and the _NET_ ones get the same bytes; format 8 makes the length a byte
  // count.
  for (const char* name : {"_NET_WM_NAME", "WM_NAME", "_NET_WM_ICON_NAME", "WM_ICON_NAME"}) {
    XChangeProperty(display, window, XInternAtom(display, name, False), utf8, 8, PropModeReplace,
                    bytes, length);
  }
  XFlush(display);
}

bool window_manager_running() {
  Display* display = glXGetCurrentDisplay();
  if (display == nullptr) return false;
  // Screen 0 gives "WM_S0".
  const std::string selection = "WM_S" + std::to_string(DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

void set_window_background_black() {
  Display* display = glXGetCurrentDisplay();
  const Window window = current_x_window();
  if (display == nullptr || window == 0) return;
  XSetWindowBackground(display, window, BlackPixel(display, DefaultScreen(display)));
  XFlush(display);
}

bool mouse_buttons_swapped() {
  Display* display = glXGetCurrentDisplay();
  if (display == nullptr) return false;
  unsigned char map[16] = {};
  const int count = XGetPointerMapping(display, map, 16);
  // map[i] is the logical button of physical button i + 1, so a swapped mouse reads 3, 2, 1.
  return count >= 3 && map[0] == 3 && map[2] == 1;
}

}  // namespace korvane::app
