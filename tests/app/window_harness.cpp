/*
 * Runs a windowed program on a private X server for tests, drives it with input and reports what
 * it prints and shows. The constructor brings up Xvfb and a temporary folder; start() spawns the
 * program there, and two reader threads append its stdout and stderr to out_ and err_ under
 * mutex_. Trace lines in out_ tell the tests when to go on: start() takes the window id from one,
 * and the wait functions look for others. Input and screenshots go through run_tool(), other
 * requests through short Xlib connections. Window calls need a successful start(), and a second
 * start() needs wait_exit() first.
 */
#include "window_harness.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "render/image.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace korvane::test {
namespace {

// The current environment with some variables replaced or removed.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    // A replaced name is dropped like a removed one, because a lookup commonly stops at the first
    // match: with DISPLAY=:0 inherited and :5 set, the old entry would hide the one appended
    // below.
    for (const auto& [n, v] : set) drop = drop || n == name;
    for (const std::string& n : unset) drop = drop || n == name;
    if (!drop) env.push_back(entry);
  }
  for (const auto& [n, v] : set) env.push_back(n + "=" + v);
  return env;
}

// The window program's environment under AddressSanitizer: its errors stay fatal, but the leak
// check at exit is off for it alone. What the X GL driver (GLX, Mesa's rasteriser threads) keeps
// for the life of the process is reported without a usable stack (the driver is built without
// frame pointers), so no suppression can name it; every other program and test keeps the check.
std::vector<std::pair<std::string, std::string>> window_sanitizer_options() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  if (asan == nullptr) return {};
  // Later options override earlier ones, so appending is enough: halt_on_error=1 becomes
  // halt_on_error=1:detect_leaks=0.
  return {{"ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0"}};
}

// Builds the null-terminated array that posix_spawnp() expects. The pointers lead into the given
// strings, so the vector must outlive the spawn and stay unchanged until then.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Spawns argv with stdout and stderr on pipes (returned through out_fd, err_fd).
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int* out_fd, int* err_fd,
            const std::string& cwd = {}) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these descriptors out of other children. One that inherited a write end
  // would hold the pipe open after this child had ended, and the reader would miss the end of the
  // output. The copies made as 1 and 2 below do survive the exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> a = pointers(argv), e = pointers(env);
  pid_t pid = -1;
  // posix_spawnp() returns an error number, and pid is unspecified after a failure, so it is set
  // back to -1 for the callers to test.
  if (posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its write ends; otherwise its own reads would never reach the end of the
  // stream.
  close(out_pipe[1]);
  close(err_pipe[1]);
  *out_fd = out_pipe[0];
  *err_fd = err_pipe[0];
  return pid;
}

// Reads until the end of the stream or an error, then closes fd, so the descriptor belongs to this
// function from the call on.
std::string read_all(int fd) {
  std::string s;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    s.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return s;
}

// Waits for a child with a limit; kills it when the limit passes. -1 then.
int wait_child(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137. This test
    // comes before the deadline, so a child that has already ended is reported even with a limit
    // of zero.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught or ignored, which is why this wait needs no limit. It also reaps
      // the child, so no zombie is left.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

// run_tool() compares argv[0] with this exact string to decide on the sanitizer options, so
// another spelling of the same path would not get them.
std::string korvane_binary() {
  return std::string(KORVANE_RUNTIME_DIR) + "/korvane";
}

// --- Screenshot ----------------------------------------------------------------------------------

double Screenshot::mean_brightness(int x0, int y0, int x1, int y1) const {
  // x1 and y1 lie just outside the rectangle, and alpha is ignored. A black and a white pixel give
  // (0 + 255) / 2 = 127.5; an empty rectangle gives 0.
  double sum = 0;
  long n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = at(x, y);
      sum += (p[0] + p[1] + p[2]) / 3.0;
      ++n;
    }
  }
  return n > 0 ? sum / static_cast<double>(n) : 0;
}

// Gives the share, from 0 to 1, of pixels whose three channels each lie within the tolerance,
// bounds included: r = 100 with tolerance 8 accepts 92 to 108. The bytes are promoted to int
// before the subtraction, so a darker pixel does not wrap round.
double Screenshot::share_near(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b,
                              int tolerance) const {
  long hits = 0, n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = at(x, y);
      if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
          std::abs(p[2] - b) <= tolerance)
        ++hits;
      ++n;
    }
  }
  return n > 0 ? static_cast<double>(hits) / static_cast<double>(n) : 0;
}

int Screenshot::distinct_colours(int x0, int y0, int x1, int y1) const {
  std::set<int> colours;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = at(x, y);
      // Keeps the top five bits of each channel, so small differences from blending mostly do not
      // count as new colours. Red values 0 to 7 fall together, while 8 starts the next group and
      // gives the key 1 << 10 = 1024.
      colours.insert((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
    }
  }
  return static_cast<int>(colours.size());
}

// --- WindowHarness -------------------------------------------------------------------------------

std::string WindowHarness::display_name() const {
  std::string name = std::to_string(display_);
  name.insert(name.begin(), ':');
  return name;
}

// A failed mkdtemp() or pipe() ends construction early, and a server that does not answer leaves
// display_ untouched. That is why start() asks has_display() before it spawns anything.
WindowHarness::WindowHarness() {
  // mkdtemp() writes the final name into this buffer, so it has to be a writable array.
  char pattern[] = "/tmp/korvane-window-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  temp_ = pattern;
  data_home_ = temp_ / "data";
  std::filesystem::create_directories(data_home_);

  int fds[2];
  if (pipe(fds) != 0) return;
  // Xvfb writes its display number to fd 3 once it is ready.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // With -displayfd the server picks a free display number itself, so harnesses can run side by
  // side. With -noreset it keeps its state when the last client leaves; otherwise a key mapped by
  // map_keysym() could vanish as soon as that connection closes.
  std::vector<std::string> argv = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                   "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
  std::vector<std::string> env = environment_with({}, {});
  std::vector<char*> a = pointers(argv), e = pointers(env);
  if (posix_spawnp(&xvfb_pid_, "Xvfb", &actions, nullptr, a.data(), e.data()) != 0) xvfb_pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a server that dies early ends the read below at once
  // instead of using up the whole 20 seconds.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + 20s;
  // The short poll lets the loop look at the deadline about every 100 ms. Digits are collected one
  // byte at a time up to the newline, so 4, 2, newline gives display 42.
  while (xvfb_pid_ > 0 && std::chrono::steady_clock::now() < end) {
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) display_ = std::atoi(number.c_str());
}

// The order matters: killing the program closes its ends of the pipes, which lets the reader
// threads finish, and only then can join() return. The server goes after its client, and the
// folder last, when neither process uses it.
WindowHarness::~WindowHarness() {
  if (program_pid_ > 0) {
    kill(program_pid_, SIGKILL);
    int status;
    waitpid(program_pid_, &status, 0);
  }
  for (std::thread& t : readers_) t.join();
  if (xvfb_pid_ > 0) {
    kill(xvfb_pid_, SIGTERM);
    int status;
    waitpid(xvfb_pid_, &status, 0);
  }
  std::error_code ignored;
  // The overload with an error code is used because an exception leaving a destructor would end
  // the test process.
  if (!temp_.empty()) std::filesystem::remove_all(temp_, ignored);
}

void WindowHarness::write_user_file(const std::string& name, const std::string& text) const {
  std::filesystem::create_directories(user_folder());
  // Opening the stream truncates an existing file, so the text replaces the old content. Binary
  // mode keeps the bytes exactly as given.
  std::ofstream(user_folder() / name, std::ios::binary) << text;
}

// A missing file yields an empty string, the same as an empty one.
std::string WindowHarness::read_user_file(const std::string& name) const {
  std::ifstream in(user_folder() / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Body of one reader thread: moves a pipe into sink until the stream ends, then closes fd. The
// blocking read happens outside the lock, so a silent program does not stop others from looking at
// the text. A chunk may end in the middle of a line, which is why the wait functions search the
// whole collected text.
void WindowHarness::reader(int fd, std::string* sink) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sink->append(buffer, static_cast<size_t>(n));
    }
    changed_.notify_all();
  }
  close(fd);
}

bool WindowHarness::start(const std::vector<std::string>& args) {
  if (!has_display()) return false;
  std::vector<std::string> argv = {korvane_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  {
    // A new run: its console starts empty.
    std::lock_guard<std::mutex> lock(mutex_);
    // Otherwise wait_for() below would match the window line of the previous run and return a
    // stale id.
    out_.clear();
    err_.clear();
  }
  int out_fd = -1, err_fd = -1;
  std::vector<std::pair<std::string, std::string>> set = {
      {"DISPLAY", display_name()}, {"XDG_DATA_HOME", data_home_.string()}, {"KORVANE_TRACE", "1"}};
  for (auto& option : window_sanitizer_options()) set.push_back(option);
  // With WAYLAND_DISPLAY removed, the environment names only the private X server. The temporary
  // folder is the working directory, so files written to relative paths are removed with it.
  program_pid_ =
      spawn(argv, environment_with(set, {"WAYLAND_DISPLAY"}), &out_fd, &err_fd, temp_.string());
  if (program_pid_ <= 0) return false;
  readers_.emplace_back([this, out_fd] { reader(out_fd, &out_); });
  readers_.emplace_back([this, err_fd] { reader(err_fd, &err_); });
  if (!wait_for("trace: window ")) return false;
  const std::string out = output();
  const size_t at = out.find("trace: window ");
  // 14 is the length of the searched text, so parsing starts at the decimal id. strtoul() gives 0
  // when no number follows, and that counts as a failed start.
  window_ = std::strtoul(out.c_str() + at + 14, nullptr, 10);
  return window_ != 0;
}

// Runs the program as a plain tool: its output goes into the result, not into out_, and
// KORVANE_TRACE is not set here as it is in start().
RunResult WindowHarness::run_to_end(const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit) {
  std::vector<std::string> argv = {korvane_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, limit);
}

RunResult WindowHarness::run_tool(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds limit) const {
  RunResult result;
  int out_fd = -1, err_fd = -1;
  std::vector<std::pair<std::string, std::string>> set = {{"DISPLAY", display_name()},
                                                          {"XDG_DATA_HOME", data_home_.string()}};
  if (!argv.empty() && argv[0] == korvane_binary())
    for (auto& option : window_sanitizer_options()) set.push_back(option);
  const pid_t pid =
      spawn(argv, environment_with(set, {"WAYLAND_DISPLAY"}), &out_fd, &err_fd, temp_.string());
  if (pid <= 0) return result;
  std::string err;
  // Both pipes are drained at the same time. A child that fills one while the parent waits on the
  // other would block, and neither side would go on.
  std::thread t([&err, err_fd] { err = read_all(err_fd); });
  result.out = read_all(out_fd);
  t.join();
  result.err = err;
  // The wait comes after the reading, because a child stuck on a full pipe could not exit. A
  // result of -1 means that the limit passed or the wait failed.
  result.exit_code = wait_child(pid, limit);
  // Kept for diagnostics(), so a failed test can show the last tool call with its name in front.
  last_tool_ = result;
  last_tool_.out.insert(0, argv[0] + ": ");
  return result;
}

std::string WindowHarness::diagnostics() const {
  std::string text = last_tool_.out + "\nexit code " + std::to_string(last_tool_.exit_code) +
                     ", stderr: " + last_tool_.err;
  if (program_pid_ > 0) {
    // Without reaping it: a program that has ended is a zombie ('Z').
    std::ifstream stat("/proc/" + std::to_string(program_pid_) + "/stat");
    // The stat line starts with pid, name in brackets and state, as in 1234 (korvane) S, so the
    // third word is the state.
    std::string pid, name, state;
    stat >> pid >> name >> state;
    text += "\nprogram state: " + state;
  }
  // output() and errors() take mutex_ themselves, so this method must not be called with the lock
  // held.
  const std::string out = output();
  text += "\nprogram stderr: " + errors();
  text += "\nprogram stdout tail: " + (out.size() > 800 ? out.substr(out.size() - 800) : out);
  return text;
}

// The search goes on one character after each match, so overlapping matches count too. A count
// taken before an action can serve as skip in wait_for() to wait for the next occurrence.
int WindowHarness::count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) ++n;
  return n;
}

// Waits until text occurs more than skip times in the collected stdout: skip 0 accepts the first
// occurrence, skip 2 needs a third. Text that is already there returns at once. The end of the
// program does not cut the wait short.
bool WindowHarness::wait_for(const std::string& text, std::chrono::milliseconds limit, int skip) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    // Counts here instead of calling count(), which would lock mutex_ a second time in the same
    // thread and deadlock.
    int n = 0;
    for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) {
      if (++n > skip) return true;
    }
    return false;
  });
}

std::string WindowHarness::output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string WindowHarness::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

// Idle means that no frame line arrived during a whole quiet period and that the last one reports
// no running animations. Either sign alone could mislead: an animation may pause between frames.
// The deadline is checked between rounds, so the call can overrun it by about one quiet period.
bool WindowHarness::wait_idle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const int before = count("trace: frame ");
    std::this_thread::sleep_for(quiet);
    if (count("trace: frame ") != before) continue;
    const std::string out = output();
    const size_t at = out.rfind("trace: frame ");
    // The 14 characters include the newline, so the line must have arrived in full.
    if (at != std::string::npos &&
        out.compare(out.find(" animations ", at), 14, " animations 0\n") == 0)
      return true;
  }
  return false;
}

// The limit covers the splash alone; wait_idle() then runs with its own default limits.
bool WindowHarness::wait_ready(std::chrono::milliseconds limit) {
  return wait_for("trace: splash done", limit) && wait_idle();
}

// Returns the exit code, or -1 after killing a program that overran the limit. Once the program is
// gone, further calls return the stored code.
int WindowHarness::wait_exit(std::chrono::milliseconds limit) {
  if (program_pid_ <= 0) return exit_code_;
  exit_code_ = wait_child(program_pid_, limit);
  // The number may be reused after the child is reaped, so it is forgotten here; signal() and the
  // destructor would otherwise reach a stranger.
  program_pid_ = -1;
  // After the joins the text in out_ and err_ is complete. Clearing the list keeps the destructor
  // from joining the same threads again.
  for (std::thread& t : readers_) t.join();
  readers_.clear();
  return exit_code_;
}

// As with the other xdotool helpers, true means that the tool succeeded, not that the program has
// reacted; wait_for() or wait_idle() tells that. Naming the window matters because the harness
// starts no window manager to manage the focus.
bool WindowHarness::key(const std::string& keysym) {
  return run_tool({"xdotool", "key", "--window", std::to_string(window_), keysym}).exit_code == 0;
}

// One xdotool process sends the whole list in order, without a process start between the keys.
bool WindowHarness::keys(const std::vector<std::string>& keysyms) {
  std::vector<std::string> argv = {"xdotool", "key", "--window", std::to_string(window_)};
  argv.insert(argv.end(), keysyms.begin(), keysyms.end());
  return run_tool(argv).exit_code == 0;
}

bool WindowHarness::type(const std::string& text) {
  return run_tool({"xdotool", "type", "--window", std::to_string(window_), "--delay", "30", text})
             .exit_code == 0;
}

// Sends the press without a release, so a test can look at the program while the key is held.
bool WindowHarness::key_down(const std::string& keysym) {
  return run_tool({"xdotool", "keydown", "--window", std::to_string(window_), keysym}).exit_code ==
         0;
}

// The coordinates are relative to the window. Buttons use X numbering: 1 is left, 2 middle, 3
// right.
bool WindowHarness::click(int x, int y, int button) {
  return run_tool({"xdotool", "mousemove", "--window", std::to_string(window_), std::to_string(x),
                   std::to_string(y), "click", std::to_string(button)})
             .exit_code == 0;
}

bool WindowHarness::hover(int x, int y) {
  return run_tool({"xdotool", "mousemove", "--window", std::to_string(window_), std::to_string(x),
                   std::to_string(y)})
             .exit_code == 0;
}

bool WindowHarness::drag(int x0, int y0, int x1, int y1, int button) {
  const std::string w = std::to_string(window_);
  const std::string b = std::to_string(button);
  std::vector<std::string> argv = {"xdotool",          "mousemove",        "--window",  w,
                                   std::to_string(x0), std::to_string(y0), "mousedown", b};
  const int steps = 8;
  // Moves in equal steps with the button held, so the program sees motion rather than one jump.
  // Multiplying before dividing makes the last step land exactly on the target: from 0 to 5 the
  // positions are 0, 1, 1, 2, 3, 3, 4, 5.
  for (int i = 1; i <= steps; ++i) {
    for (const std::string& part :
         {std::string("mousemove"), std::string("--window"), w,
          std::to_string(x0 + (x1 - x0) * i / steps), std::to_string(y0 + (y1 - y0) * i / steps),
          std::string("sleep"), std::string("0.02")})
      argv.push_back(part);
  }
  argv.push_back("mouseup");
  argv.push_back(b);
  return run_tool(argv).exit_code == 0;
}

// Leaves the button down at the last point, so a test can inspect a drag half way; release() with
// the same button ends it. An empty list just presses.
bool WindowHarness::press_and_move(int x, int y, const std::vector<std::pair<int, int>>& to,
                                   int button) {
  const std::string w = std::to_string(window_);
  std::vector<std::string> argv = {"xdotool",   "mousemove",           "--window",
                                   w,           std::to_string(x),     std::to_string(y),
                                   "mousedown", std::to_string(button)};
  for (const auto& [px, py] : to) {
    for (const std::string& part :
         {std::string("sleep"), std::string("0.05"), std::string("mousemove"),
          std::string("--window"), w, std::to_string(px), std::to_string(py)})
      argv.push_back(part);
  }
  return run_tool(argv).exit_code == 0;
}

bool WindowHarness::release(int button) {
  // No window or position is given, so the release happens wherever the pointer is.
  return run_tool({"xdotool", "mouseup", std::to_string(button)}).exit_code == 0;
}

bool WindowHarness::resize(int width, int height) {
  return run_tool({"xdotool", "windowsize", std::to_string(window_), std::to_string(width),
                   std::to_string(height)})
             .exit_code == 0;
}

bool WindowHarness::move(int x, int y) {
  // With --sync xdotool waits for the window to move before it returns; resize() asks for no such
  // wait.
  return run_tool({"xdotool", "windowmove", "--sync", std::to_string(window_), std::to_string(x),
                   std::to_string(y)})
             .exit_code == 0;
}

bool WindowHarness::window_position(int& x, int& y) {
  const RunResult r = run_tool({"xdotool", "getwindowgeometry", std::to_string(window_)});
  const size_t at = r.out.find("Position: ");
  if (r.exit_code != 0 || at == std::string::npos) return false;
  // Both numbers must parse, as in Position: 100,50. The arguments are to be used only after a
  // true result.
  return std::sscanf(r.out.c_str() + at, "Position: %d,%d", &x, &y) == 2;
}

bool WindowHarness::window_size(int& width, int& height) {
  const RunResult r = run_tool({"xdotool", "getwindowgeometry", std::to_string(window_)});
  const size_t at = r.out.find("Geometry: ");
  if (r.exit_code != 0 || at == std::string::npos) return false;
  return std::sscanf(r.out.c_str() + at, "Geometry: %dx%d", &width, &height) == 2;
}

std::string WindowHarness::window_title() {
  const RunResult r = run_tool({"xdotool", "getwindowname", std::to_string(window_)});
  std::string title = r.out;
  while (!title.empty() && (title.back() == '\n' || title.back() == '\r')) title.pop_back();
  return title;
}

// Gives the server's keyboard a key for a symbol its layout lacks, so that it can be pressed
// afterwards. Returns false for an unknown name, no connection or no free keycode.
bool WindowHarness::map_keysym(const std::string& keysym) {
  const KeySym sym = XStringToKeysym(keysym.c_str());
  Display* display = sym == NoSymbol ? nullptr : XOpenDisplay(display_name().c_str());
  if (display == nullptr) return false;
  int first = 0, last = 0, per_code = 0;
  XDisplayKeycodes(display, &first, &last);
  KeySym* map =
      XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &per_code);
  bool mapped = false;
  // The last keycode without any symbol takes the new one.
  for (int code = last; map != nullptr && code >= first && !mapped; --code) {
    bool empty = true;
    // The table holds per_code symbols for each keycode in a row: with first 8 and per_code 7,
    // symbol 1 of keycode 10 is at 2 * 7 + 1 = 15.
    for (int k = 0; k < per_code; ++k)
      if (map[(code - first) * per_code + k] != NoSymbol) empty = false;
    if (!empty) continue;
    // The symbol fills both the plain and the shifted place, so Shift makes no difference.
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(display, code, 2, syms, 1);
    mapped = true;
  }
  if (map != nullptr) XFree(map);
  XSync(display, False);
  XCloseDisplay(display);
  return mapped;
}

// The guard matters because kill() treats -1, the value after wait_exit(), as every process the
// user may signal.
bool WindowHarness::signal(int number) {
  return program_pid_ > 0 && kill(program_pid_, number) == 0;
}

bool WindowHarness::set_pointer_mapping(const std::vector<unsigned char>& map) {
  Display* display = XOpenDisplay(display_name().c_str());
  if (display == nullptr) return false;
  unsigned char current[32] = {};
  const int buttons = XGetPointerMapping(display, current, 32);
  // X demands a map as long as the server's button list, so the given entries are laid over the
  // current ones: 3, 2, 1 on five buttons in plain order gives 3, 2, 1, 4, 5.
  std::vector<unsigned char> full(current, current + std::max(buttons, 0));
  for (size_t i = 0; i < map.size() && i < full.size(); ++i) full[i] = map[i];
  const int status = XSetPointerMapping(display, full.data(), static_cast<int>(full.size()));
  XSync(display, False);
  XCloseDisplay(display);
  // The server answers MappingBusy while an affected button is held, and the result is then false.
  return status == MappingSuccess;
}

std::vector<unsigned long> WindowHarness::window_icon() {
  std::vector<unsigned long> icon;
  Display* display = XOpenDisplay(display_name().c_str());
  if (display == nullptr) return icon;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so up to 4 MiB is read. A missing property still
  // returns Success, with format 0, and therefore gives an empty list.
  if (XGetWindowProperty(display, window_, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20,
                         False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib hands 32-bit properties over as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    icon.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return icon;
}

// Asks the program to close as a window manager would, so its own closing code runs, unlike with
// signal(). True means the request was sent; wait_exit() shows whether the program ended.
bool WindowHarness::close_window() {
  Display* display = XOpenDisplay(display_name().c_str());
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // An empty event mask delivers the message to the client that created the window.
  const Status sent = XSendEvent(display, window_, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return sent != 0;
}

Screenshot WindowHarness::screenshot() {
  Screenshot shot;
  const std::string path = (temp_ / "shot.png").string();
  // The png32 prefix forces four channels, which the row size below relies on. A failure here or
  // in read_png() returns an empty shot.
  if (run_tool({"import", "-window", std::to_string(window_), "png32:" + path}).exit_code != 0)
    return shot;
  int width = 0, height = 0;
  GLenum internal_format = 0, pixel_format = 0;
  unsigned char* pixels = nullptr;
  if (!render::read_png(path, width, height, internal_format, pixel_format, pixels)) return shot;
  shot.width = width;
  shot.height = height;
  shot.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  const size_t row = static_cast<size_t>(width) * 4;
  // The rows are copied in reverse so that row 0 of the shot is the top one: with height 3, row 0
  // comes from row 2 of the decoded image.
  for (int y = 0; y < height; ++y) {
    std::memcpy(&shot.rgba[static_cast<size_t>(y) * row],
                pixels + static_cast<size_t>(height - 1 - y) * row, row);
  }
  std::free(pixels);
  return shot;
}

// Does nothing unless KORVANE_SHOTS names a folder. The rows are turned back into the order that
// read_png() delivered before write_png() gets them.
void keep_shot(const Screenshot& shot, const std::string& name) {
  const char* folder = std::getenv("KORVANE_SHOTS");
  if (folder == nullptr || shot.empty()) return;
  std::vector<uint8_t> flipped(shot.rgba.size());
  const size_t row = static_cast<size_t>(shot.width) * 4;
  for (int y = 0; y < shot.height; ++y) {
    std::copy_n(&shot.rgba[static_cast<size_t>(y) * row], row,
                &flipped[static_cast<size_t>(shot.height - 1 - y) * row]);
  }
  render::write_png(std::string(folder) + "/" + name + ".png", shot.width, shot.height,
                    flipped.data());
}

// Collects the listed elements in the order of the text, whatever the order of names. Tags must
// match exactly, without attributes, and the content is returned raw. Elements inside a match are
// not listed separately, and one without an end tag stops the scan.
std::vector<XmlElement> xml_elements(const std::string& text,
                                     const std::vector<std::string>& names) {
  std::vector<XmlElement> out;
  size_t at = 0;
  for (;;) {
    size_t first = std::string::npos;
    const std::string* name = nullptr;
    for (const std::string& n : names) {
      const size_t p = text.find("<" + n + ">", at);
      // npos is the largest value, so a name that is not found never wins.
      if (p < first) first = p, name = &n;
    }
    if (name == nullptr) break;
    const size_t begin = first + name->size() + 2;
    const size_t end = text.find("</" + *name + ">", begin);
    if (end == std::string::npos) break;
    out.push_back({*name, text.substr(begin, end - begin)});
    // Skips the end tag, which is the name plus three characters. For a one-character element a at
    // offset 0, begin is 3, end is 4 and the search resumes at 8.
    at = end + name->size() + 3;
  }
  return out;
}

std::string without_xml_elements(std::string text, const std::string& name) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  for (size_t at = 0; (at = text.find(open, at)) != std::string::npos;) {
    const size_t end = text.find(close, at + open.size());
    if (end == std::string::npos) break;
    // The white space before the element goes with it, so an element on its own line leaves no
    // blank line behind.
    size_t from = at;
    while (from > 0 && std::isspace(static_cast<unsigned char>(text[from - 1]))) --from;
    text.erase(from, end + close.size() - from);
    // The rest of the text has moved down to this place, so a directly following element is found
    // too.
    at = from;
  }
  return text;
}

}  // namespace korvane::test
