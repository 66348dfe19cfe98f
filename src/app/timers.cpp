/*
 * Files each callable under an int key, the only argument glutTimerFunc can carry.
 */
#include "app/timers.h"

#include <GL/freeglut.h>

#include <map>

namespace korvane::app {
namespace {

std::map<int, std::function<void()>>& pending() {
  static std::map<int, std::function<void()>> timers;
  return timers;
}
int next_key = 0;

void fire(int key) {
  auto it = pending().find(key);
  // After drop_timers freeglut still calls back with the old key, which ends here.
  if (it == pending().end()) return;
  // Moved out and erased before the call, so fn may itself start or drop timers.
  std::function<void()> fn = std::move(it->second);
  pending().erase(it);
  fn();
}

}  // namespace

void start_timer(int ms, std::function<void()> fn) {
  const int key = next_key++;
  if (next_key < 0) next_key = 0;
  pending()[key] = std::move(fn);
  glutTimerFunc(static_cast<unsigned>(ms < 0 ? 0 : ms), fire, key);
}

void drop_timers() {
  pending().clear();
}

int pending_timers() {
  return static_cast<int>(pending().size());
}

}  // namespace korvane::app
