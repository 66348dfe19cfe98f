// The window harness: runs the real korvane program on a private Xvfb
// display with a temporary data folder, drives it with xdotool, waits for its
// console lines and takes screenshots.
//
// How a window test uses it:
//
//   WindowHarness h;                        // Xvfb on a free display, empty data folder
//   h.write_user_file("config.xml", ...);   // optional: a prepared user folder
//   ASSERT_TRUE(h.start());                 // korvane with KORVANE_TRACE=1
//   ASSERT_TRUE(h.wait_ready());            // the splash has gone, the window is idle
//   h.key("c");                             // xdotool key --window <id> c
//   ASSERT_TRUE(h.wait_for("center = ["));  // a console line (substring)
//   h.click(400, 300);                      // left click at window pixels
//   Screenshot shot = h.screenshot();       // the window's picture (RGBA, top row first)
//   h.key_down("Escape");                   // quit (only the press: the window then goes)
//   h.close_window();                       // or the window manager's close (WM_DELETE_WINDOW)
//   EXPECT_EQ(h.wait_exit(), 0);
//
// The program prints "trace: ..." lines with KORVANE_TRACE=1: "trace: window
// <X id>", "trace: state <n>", "trace: select object <i> opening <j> mode <m>",
// "trace: reshape <w> <h>", "trace: frame <n> animations <k>", "trace: mouse buttons swapped
// <0|1>" (when a press finds the pointer mapping changed), "trace: text input <on|latin-1>"
// (typed text beyond Latin-1 through a second connection, or freeglut's keys alone),
// "trace: label <k> at <x> <y> <what> box <left> <top> <right> <bottom> reads <dx> <dy>
// [turned] shows <text>" (each number of the selection overlay: what it measures, "size x",
// "clearance -y", "angle"; the box its characters cover; the direction they read, y down;
// whether it was turned half round to read forwards; what it shows, "275.0 cm").
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::test {

using namespace std::chrono_literals;

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // top row first

  bool empty() const { return width == 0 || height == 0; }
  const uint8_t* at(int x, int y) const {
    return &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                 4];
  }
  // Mean of (r + g + b) / 3 over a rectangle, 0..255.
  double mean_brightness(int x0, int y0, int x1, int y1) const;
  // Share of pixels of a rectangle within `tolerance` (per channel) of a colour.
  double share_near(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b,
                    int tolerance) const;
  // Number of distinct colours (each channel quantised to 32 levels) in a rectangle.
  int distinct_colours(int x0, int y0, int x1, int y1) const;
};

// Result of a child program run to its end.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class WindowHarness {
 public:
  WindowHarness();
  ~WindowHarness();
  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;

  bool has_display() const { return display_ >= 0; }
  std::string display_name() const;
  // The temporary XDG_DATA_HOME and the program's folder inside it.
  const std::filesystem::path& data_home() const { return data_home_; }
  std::filesystem::path user_folder() const { return data_home_ / "Korvane"; }
  void write_user_file(const std::string& name, const std::string& text) const;
  std::string read_user_file(const std::string& name) const;

  // Starts korvane with these arguments and waits for its window. The console
  // of an earlier run in the same harness is dropped.
  bool start(const std::vector<std::string>& args = {});
  // Runs korvane to its end (command-line errors), with a time limit.
  RunResult run_to_end(const std::vector<std::string>& args, std::chrono::milliseconds limit = 20s);

  // Waits until some console line (stdout) contains `text`, counting only
  // lines after the first `skip` lines that contain it.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = 20s, int skip = 0);
  // Number of stdout lines containing `text` so far.
  int count(const std::string& text) const;
  // The whole standard output / standard error so far.
  std::string output() const;
  std::string errors() const;
  // The window is up and the splash has gone (no animation runs).
  bool wait_ready(std::chrono::milliseconds limit = 30s);
  // Waits until no frame has been drawn for `quiet` and the last frame had no
  // running animation.
  bool wait_idle(std::chrono::milliseconds quiet = 300ms, std::chrono::milliseconds limit = 20s);
  // Waits for the program to end; its exit code, or -1 on a time-out (the
  // program is then killed).
  int wait_exit(std::chrono::milliseconds limit = 20s);

  unsigned long window() const { return window_; }
  // xdotool actions on the window; coordinates are window pixels.
  bool key(const std::string& keysym);
  // Gives a key symbol (such as "udiaeresis") a key of its own in the display's keyboard
  // map, so that xdotool types it without remapping a key on the fly. Call before start().
  bool map_keysym(const std::string& keysym);
  // Types UTF-8 text as xdotool does (each character's key symbol; map_keysym first for those
  // the keyboard map lacks, or xdotool remaps a key while the program reads it).
  bool type(const std::string& text);
  // Several keys in one go, in order.
  bool keys(const std::vector<std::string>& keysyms);
  // Only the press of a key: for keys that end the program (Esc, Q), whose
  // window is gone before a release could reach it.
  bool key_down(const std::string& keysym);
  bool click(int x, int y, int button = 1);
  // Moves the pointer to window pixels (x, y) without a button.
  bool hover(int x, int y);
  bool drag(int x0, int y0, int x1, int y1, int button = 1);
  // The two halves of a drag, for what the window shows while the button is held: a press at
  // (x, y) and moves to the points in turn, then the release where the pointer is.
  bool press_and_move(int x, int y, const std::vector<std::pair<int, int>>& to, int button = 1);
  bool release(int button = 1);
  bool resize(int width, int height);
  // Moves the window's top-left corner to (x, y) on the screen.
  bool move(int x, int y);
  // The window's size and place on the screen as the X server has them.
  bool window_size(int& width, int& height);
  bool window_position(int& x, int& y);
  std::string window_title();
  // Sends a signal (SIGTERM, SIGINT) to the running program.
  bool signal(int number);
  // Sets the display's pointer mapping (XSetPointerMapping), e.g. {3, 2, 1} for swapped
  // left and right buttons.
  bool set_pointer_mapping(const std::vector<unsigned char>& map);
  // The window's _NET_WM_ICON property: (width, height, pixels...) per size, empty without one.
  std::vector<unsigned long> window_icon();
  // A WM_DELETE_WINDOW client message, as a window manager's close button sends.
  bool close_window();
  Screenshot screenshot();

  // What the last xdotool or import run printed on standard error, with its
  // exit code, and the program's state, for failure messages.
  std::string diagnostics() const;

  // Runs a program to its end with DISPLAY set to the harness's display.
  RunResult run_tool(const std::vector<std::string>& argv,
                     std::chrono::milliseconds limit = 20s) const;

 private:
  void reader(int fd, std::string* sink);

  int display_ = -1;
  pid_t xvfb_pid_ = -1;
  pid_t program_pid_ = -1;
  int exit_code_ = -1;
  unsigned long window_ = 0;
  std::filesystem::path temp_;
  std::filesystem::path data_home_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  std::vector<std::thread> readers_;
  mutable RunResult last_tool_;
};

// With KORVANE_SHOTS set to a folder, writes the screenshot there as <name>.png for a look.
void keep_shot(const Screenshot& shot, const std::string& name);

// Path of the built korvane program.
std::string korvane_binary();

// One element of a document the program wrote: its name and the text between its tags.
struct XmlElement {
  std::string name;
  std::string body;
};

// The elements named in `names`, in document order, each up to the first closing tag of its own
// name (the files' elements of one name do not nest). Plain string searches: std::regex recurses
// once per character it matches and runs out of stack on a whole scene under the sanitizers.
std::vector<XmlElement> xml_elements(const std::string& text,
                                     const std::vector<std::string>& names);

// `text` without its <name>...</name> elements and the white space before each.
std::string without_xml_elements(std::string text, const std::string& name);

}  // namespace korvane::test
