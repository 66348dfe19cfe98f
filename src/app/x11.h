// What the window needs from X11 directly: the icon, a UTF-8 title and the
// pointer mapping. Each call works on the current GL window and does nothing
// without one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::app {

// The window of the current GLX context (0 when there is none).
unsigned long current_x_window();

// _NET_WM_ICON from a PNG, at 32 x 32 and 16 x 16. False when the picture
// cannot be read.
bool set_window_icon(const std::string& png_path);
// _NET_WM_ICON data for one size: width, height, then ARGB pixels top row first,
// scaled from RGBA rows stored bottom row first.
std::vector<unsigned long> icon_data(const unsigned char* rgba, int width, int height, int size);

// WM_CLASS ("korvane", "Korvane"): desktops match the window to korvane.desktop by it.
void set_window_class();

// WM_NAME and _NET_WM_NAME as UTF-8.
void set_window_title(const std::string& title);

// True when a window manager runs on the window's screen (it owns the WM_Sn selection).
bool window_manager_running();

// Black as the window's background, so that the X server shows black (not whatever the
// screen held) wherever the window is exposed before GL draws into it.
void set_window_background_black();

// True when the pointer mapping exchanges the left and right buttons.
bool mouse_buttons_swapped();

}  // namespace korvane::app
