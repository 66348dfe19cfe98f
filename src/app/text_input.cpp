#include "app/text_input.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>

namespace korvane::app {

bool freeglut_delivers(int lookup_length, unsigned long keysym) {
  if (lookup_length > 0) return true;
  // The symbols freeglut turns into special keys (function, cursor and modifier keys).
  static constexpr unsigned long kSpecial[] = {
      XK_F1,        XK_F2,        XK_F3,       XK_F4,       XK_F5,        XK_F6,      XK_F7,
      XK_F8,        XK_F9,        XK_F10,      XK_F11,      XK_F12,       XK_Left,    XK_KP_Left,
      XK_Right,     XK_KP_Right,  XK_Up,       XK_KP_Up,    XK_Down,      XK_KP_Down, XK_Prior,
      XK_KP_Prior,  XK_Next,      XK_KP_Next,  XK_Home,     XK_KP_Home,   XK_End,     XK_KP_End,
      XK_Insert,    XK_KP_Insert, XK_Num_Lock, XK_KP_Begin, XK_KP_Delete, XK_Shift_L, XK_Shift_R,
      XK_Control_L, XK_Control_R, XK_Alt_L,    XK_Alt_R,    XK_Meta_L,    XK_Super_L, XK_Meta_R,
      XK_Super_R,
  };
  return std::find(std::begin(kSpecial), std::end(kSpecial), keysym) != std::end(kSpecial);
}

std::string latin1_to_utf8(unsigned char c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
  return out;
}

bool printable_key(unsigned char c) {
  return c >= 0x20 && c != 0x7f && (c < 0x80 || c >= 0xa0);
}

// --- the order of the two streams ------------------------------------------------------------

void KeyTextQueue::push(KeyRecord record) {
  queue_.push_back(std::move(record));
}

KeyTextQueue::Delivery KeyTextQueue::deliver() {
  Delivery out;
  head_waits_ = 0;
  while (!queue_.empty()) {
    KeyRecord record = std::move(queue_.front());
    queue_.pop_front();
    if (record.freeglut_delivers) {
      out.text = std::move(record.text);
      break;
    }
    if (!record.text.empty()) out.before.push_back(std::move(record.text));
  }
  return out;
}

std::vector<std::string> KeyTextQueue::ready(bool from_timer) {
  std::vector<std::string> out;
  while (!queue_.empty()) {
    if (queue_.front().freeglut_delivers) {
      // freeglut has that press still to deliver; a press it dropped would hold back every
      // later text, so it goes after a few drains.
      if (!from_timer || ++head_waits_ < kStaleDrains) return out;
      head_waits_ = 0;
      queue_.pop_front();
      continue;
    }
    if (!queue_.front().text.empty()) out.push_back(std::move(queue_.front().text));
    queue_.pop_front();
  }
  head_waits_ = 0;
  return out;
}

// --- the second connection -------------------------------------------------------------------

struct TextInput::Connection {
  Display* display = nullptr;
  Window window = 0;
  XIM im = nullptr;
  XIC ic = nullptr;

  ~Connection() {
    if (ic != nullptr) XDestroyIC(ic);
    if (im != nullptr) XCloseIM(im);
    if (display != nullptr) XCloseDisplay(display);
  }
};

namespace {

// Control characters (Return, BackSpace, Ctrl+letter) stay with freeglut's callbacks.
std::string printable_text(const char* bytes, int length) {
  std::string out;
  for (int i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c != 0x7f) out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string lookup_utf8(XIC ic, XKeyPressedEvent* event) {
  std::vector<char> buffer(64);
  KeySym keysym = NoSymbol;
  Status status = 0;
  int length = Xutf8LookupString(ic, event, buffer.data(), static_cast<int>(buffer.size()), &keysym,
                                 &status);
  if (status == XBufferOverflow) {
    buffer.resize(static_cast<size_t>(length) + 1);
    length = Xutf8LookupString(ic, event, buffer.data(), static_cast<int>(buffer.size()), &keysym,
                               &status);
  }
  if (status != XLookupChars && status != XLookupBoth) return {};
  return printable_text(buffer.data(), length);
}

}  // namespace

std::unique_ptr<TextInput> TextInput::open(const char* display_name, unsigned long window) {
  if (window == 0) return nullptr;
  auto x = std::make_unique<Connection>();
  x->display = XOpenDisplay(display_name);
  if (x->display == nullptr) return nullptr;
  x->window = window;
  XSelectInput(x->display, x->window, KeyPressMask);
  // The input method of the user's setting (XMODIFIERS), else Xlib's own, which composes. It
  // takes its Compose table from the user's character locale; the program itself keeps "C".
  struct KeepLocale {
    std::string locale = std::setlocale(LC_CTYPE, nullptr);
    ~KeepLocale() { std::setlocale(LC_CTYPE, locale.c_str()); }
  } program;
  if (std::setlocale(LC_CTYPE, "") == nullptr || !XSupportsLocale())
    std::setlocale(LC_CTYPE, program.locale.c_str());
  if (XSetLocaleModifiers("") != nullptr) x->im = XOpenIM(x->display, nullptr, nullptr, nullptr);
  if (x->im == nullptr && XSetLocaleModifiers("@im=none") != nullptr)
    x->im = XOpenIM(x->display, nullptr, nullptr, nullptr);
  if (x->im == nullptr) return nullptr;
  x->ic = XCreateIC(x->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                    x->window, XNFocusWindow, x->window, nullptr);
  if (x->ic == nullptr) return nullptr;
  long filter = 0;
  XGetICValues(x->ic, XNFilterEvents, &filter, nullptr);
  XSelectInput(x->display, x->window, KeyPressMask | filter);
  XSetICFocus(x->ic);
  XSync(x->display, False);
  std::unique_ptr<TextInput> input(new TextInput());
  input->x_ = std::move(x);
  return input;
}

TextInput::~TextInput() = default;

void TextInput::read(bool round_trip) {
  Display* d = x_->display;
  if (round_trip) XSync(d, False);
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    if (event.type != KeyPress) {
      XFilterEvent(&event, None);
      continue;
    }
    KeyRecord record;
    if (event.xkey.keycode != 0) {
      // What freeglut's own lookup gives for the same press, taken before the input method
      // sees it (a finished composition clears the press's key code).
      XKeyEvent copy = event.xkey;
      char latin1[32];
      KeySym keysym = NoSymbol;
      const int length = XLookupString(&copy, latin1, sizeof(latin1), &keysym, nullptr);
      record.freeglut_delivers = freeglut_delivers(length, keysym);
    }
    // A press with key code 0 is the input method's finished composition: only its text.
    if (XFilterEvent(&event, None) != True) record.text = lookup_utf8(x_->ic, &event.xkey);
    if (record.freeglut_delivers || !record.text.empty()) queue_.push(std::move(record));
  }
}

}  // namespace korvane::app
