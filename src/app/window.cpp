#include "app/window.h"

#include <GL/glew.h>
// GLEW first.
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/calculation_control.h"
#include "app/command_line.h"
#include "app/editing.h"
#include "app/frame.h"
#include "app/help.h"
#include "app/network_view.h"
#include "app/pickers.h"
#include "app/plan_view.h"
#include "app/project_browser.h"
#include "app/report_button.h"
#include "app/scene_view.h"
#include "app/shell.h"
#include "app/snapshot_browser.h"
#include "app/text_input.h"
#include "app/timers.h"
#include "app/x11.h"
#include "model/floorplan.h"
#include "persistence/seed.h"
#include "persistence/temporary_files.h"
#include "platform/folders.h"
#include "render/matrix.h"
#include "render/text.h"

namespace korvane::app {
namespace {

bool shut_down = false;

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Every redraw request but the probe's: the kept frame no longer shows the window. Call this,
// never glutPostRedisplay, for any change to what the window shows.
void request_frame() {
  shell().kept_frame.stale = true;
  glutPostRedisplay();
}

void print_status(const ReadStatus& status) {
  if (status.message.empty()) return;
  std::fputs(status.message.c_str(), status.to_stdout ? stdout : stderr);
}

// --- drawing helpers ---------------------------------------------------------------------------

// The splash picture in the middle of the window at its own size.
void draw_splash(Shell& s) {
  if (s.fixed.programs.texture_replace == 0 || !s.fixed.texture_cache) return;
  const GLuint texture = s.fixed.texture_cache->texture_by_index(kIconSplash);
  if (texture == 0) return;
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glViewport((s.width - w) / 2, (s.height - h) / 2, w, h);
  glUseProgram(s.fixed.programs.texture_replace);
  const render::Matrix4f identity;
  glUniformMatrix4fv(glGetUniformLocation(s.fixed.programs.texture_replace, "mvp_matrix"), 1,
                     GL_FALSE, identity.data());
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  render::draw_screen_quad(s.fixed.arrays);
  glViewport(0, 0, s.width, s.height);
}

void draw_panel(Shell& s, PanelSlot slot) {
  const Panel& p = s.panels[slot];
  if (p.open() && p.draw) p.draw();
}

// The scene's depth range: the scene, the receiver area and the shown signal.
void scene_box(const Shell& s, Vector3d& lo, Vector3d& hi) {
  if (s.ui_state == UiState::kNoProject || !s.open.scene) {
    lo = {0, 0, 0};
    hi = {1, 1, 1};
    return;
  }
  lo = s.open.scene->bounds_min;
  hi = s.open.scene->bounds_max;
  if (s.open.project != nullptr) {
    const CalcSettings& c = s.open.project->settings();
    lo = min(lo, c.rx_area_min);
    hi = max(hi, c.rx_area_max);
  }
}

// --- callbacks ---------------------------------------------------------------------------------

// The window's place on the screen as X has it, unless in full-screen mode.
void store_window_position(Shell& s) {
  if (s.fixed.fullscreen) return;
  s.fixed.config.settings.pos_x = glutGet(GLUT_WINDOW_X);
  s.fixed.config.settings.pos_y = glutGet(GLUT_WINDOW_Y);
}

void draw_whole_frame(Shell& s);

void display() {
  Shell& s = shell();
  if (shut_down) return;
  if (s.signal_feature) s.signal_feature->poll();
  Vector3d lo, hi;
  scene_box(s, lo, hi);
  s.camera.update_matrices(lo, hi);
  if (!draw_kept_frame(s, 0)) {
    draw_whole_frame(s);
    keep_frame(s, 0);
  }
  glViewport(0, 0, s.width, s.height);
  s.splash.fade.draw(now_ms(), s.animations, s.fixed.programs, s.fixed.arrays);
  if (s.animations.running()) request_frame();
  glutSwapBuffers();
  store_window_position(s);
  ++s.frames;
  if (s.fixed.trace) std::printf("trace: frame %d animations %d\n", s.frames, s.animations.count());
}

// Everything the window shows but the map's probe.
void draw_whole_frame(Shell& s) {
  plan_frame(s);
  glViewport(0, 0, s.width, s.height);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (s.splash.up) {
    draw_splash(s);
  } else {
    if (s.scene_view) {
      s.scene_view->draw_sky();
    } else {
      // Until the sky box is drawn: a plain sky colour.
      glClearColor(0.62f, 0.75f, 0.88f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    if (s.ui_state == UiState::kNoProject) {
      ui::ScreenFade::dim(s.fixed.programs, s.fixed.arrays, 0.1f);
      draw_pan_guide(s);
      if (s.toolbar) s.toolbar->draw();
      draw_panel(s, kProjectBrowser);
    } else if (plan_active(s)) {
      draw_plan(s);
      draw_panel(s, kGizmo);
      if (s.toolbar) s.toolbar->draw();
      for (PanelSlot slot : {kProjectBrowser, kSnapshotBrowser, kMaterialPicker, kTexturePicker})
        draw_panel(s, slot);
    } else {
      // The scene and its sky darken themselves by the veil as they are drawn, which spares a
      // quad over the whole frame; without a scene the quad dims what there is.
      const float veil = s.selected_object() == kNoIndex ? 0.1f : 0.2f;
      if (!s.scene_view || !s.scene_view->draw_opaque(veil)) {
        ui::ScreenFade::dim(s.fixed.programs, s.fixed.arrays, veil);
      }
      draw_panel(s, kSignalPanel);
      draw_network_map(s);
      if (s.scene_view) s.scene_view->draw_transparent();
      if (s.editing) s.editing->draw_overlay();
      draw_pan_guide(s);
      draw_panel(s, kGizmo);
      draw_network_view(s);
      if (s.toolbar) s.toolbar->draw();
      for (PanelSlot slot : {kProjectBrowser, kSnapshotBrowser, kMaterialPicker, kTexturePicker})
        draw_panel(s, slot);
    }
  }
  draw_panel(s, kHelpView);
  for (PanelSlot slot : {kConfirmDialog, kChoiceDialog, kSettingsDialog, kInputDialog})
    draw_panel(s, slot);
}

void reshape(int w, int h) {
  Shell& s = shell();
  if (s.scene_view) s.scene_view->drop_pick_image();
  s.kept_frame.stale = true;
  if (h <= 383) {
    glutReshapeWindow(w, 384);
    return;
  }
  s.width = w;
  s.height = h;
  s.widgets.window_width = w;
  s.widgets.window_height = h;
  s.camera.set_size(w, h);
  glViewport(0, 0, w, h);
  if (!s.fixed.fullscreen) {
    s.fixed.config.settings.width = w;
    s.fixed.config.settings.height = h;
  }
  if (s.toolbar) s.toolbar->layout();
  if (s.scene_view) s.scene_view->resize(w, h);
  if (s.pickers) s.pickers->resized();
  if (s.fixed.trace) std::printf("trace: reshape %d %d\n", w, h);
}

void scene_mouse(Shell& s, int button, int state, int x, int y) {
  bool handled_click = false;
  if (state == 0) {
    s.input.press_x = x;
    s.input.press_y = y;
    s.input.drag_state = 0;
    // A press on a number of the move gizmo may drag it (the camera then stays).
    if (button == 0 && s.ui_state == UiState::kEditing && s.selected_object() != kNoIndex)
      gizmo_press(s, x, y);
  } else if (state == 1) {
    if (s.input.drag_state == 0) s.input.drag_state = 1;
    // A dragged gizmo number moved the selection: the release is no click.
    if (button == 0 && gizmo_release(s)) s.input.drag_state = 2;
    if (s.input.drag_state != 2 && button == 0) {
      handled_click = true;
      if (s.ui_state == UiState::kEditing) {
        uint32_t opening = kNoIndex;
        bool done = false;
        if (s.selected_object() != kNoIndex) {
          const uint32_t id = pick_on_selection(s, x, y);
          if (id >= kPickOverlayBase && id != kNoIndex) {
            // A handle of the selection overlay: its value input.
            done = true;
            if (s.editing) s.editing->edit_value(static_cast<int>(id - kPickOverlayBase));
          } else if (id != kNoIndex) {
            opening = id;
          }
        }
        if (!done) {
          const uint32_t object = pick_object(s, x, y);
          select(s, opening, object);
        }
      } else if (s.ui_state == UiState::kMaterials) {
        if (s.pickers) s.pickers->scene_click(x, y);
      } else if (s.ui_state == UiState::kSignals && s.signal.shown) {
        signals_click(s, x, y);
      }
    }
    if (handled_click) s.input.drag_state = 0;
  }
  s.camera.mouse_button(state, button, x, y, glutGetModifiers());
}

// The scrolling list (a browser or a picker) under the pointer, which the wheel scrolls wherever
// the last press went; null over the scene, where the wheel zooms the camera, and while a dialog
// is open. Only the lists are hit-tested: their test has no side effects, unlike the toolbar's.
Panel* wheel_list(Shell& s, int x, int y) {
  for (PanelSlot slot : {kInputDialog, kSettingsDialog, kChoiceDialog, kConfirmDialog})
    if (s.panels[slot].open()) return nullptr;
  for (Panel& p : s.panels) {
    if (p.open() && p.scrolls && p.responder->hit(x, y)) return &p;
  }
  return nullptr;
}

void mouse(int button, int state, int x, int y) {
  Shell& s = shell();
  if (shut_down) return;
  // The X server maps physical buttons through the pointer mapping before it reports them:
  // with the buttons swapped, freeglut's button 0 is already the user's primary button, and
  // exchanging them again here would undo the user's setting.
  if (state == 0 && (button == 0 || button == 2)) {
    const bool swapped = mouse_buttons_swapped();
    if (swapped != s.input.buttons_swapped && s.fixed.trace) {
      std::printf("trace: mouse buttons swapped %d\n", swapped ? 1 : 0);
    }
    s.input.buttons_swapped = swapped;
  }
  if (state == 0 && (button == 0 || button == 2)) {
    s.input.press_valid = true;
    s.input.captured = nullptr;
    for (Panel& p : s.panels) {
      if (p.open() && p.responder->hit(x, y)) {
        s.input.captured = p.responder;
        break;
      }
    }
    for (Panel& p : s.panels)
      if (p.open() && p.responder != s.input.captured && p.press_elsewhere) p.press_elsewhere();
  }
  if (button == 3 || button == 4) {
    Panel* list = wheel_list(s, x, y);
    if (list != nullptr) {
      list->responder->mouse(button, state, x, y);
    } else if (!plan_mouse(s, button, state, x, y)) {
      scene_mouse(s, button, state, x, y);
    }
  } else if (s.input.press_valid) {
    if (s.input.captured != nullptr) {
      s.input.captured->mouse(button, state, x, y);
    } else if (!plan_mouse(s, button, state, x, y)) {
      scene_mouse(s, button, state, x, y);
    }
  }
  request_frame();
}

void motion(int x, int y) {
  Shell& s = shell();
  if (shut_down || !s.input.press_valid) return;
  if (s.input.captured != nullptr) {
    s.input.captured->motion(x, y);
  } else if (!plan_motion(s, x, y)) {
    // Until the pointer has moved more than 2 pixels a held gizmo number is still a click.
    const bool moved = std::abs(x - s.input.press_x) > 2 || std::abs(y - s.input.press_y) > 2;
    if (gizmo_dragging(s)) {
      if (moved || s.input.drag_state == 2) {
        s.input.drag_state = 2;
        gizmo_motion(s, x, y);
      }
    } else {
      s.camera.mouse_motion(x, y);
      if (moved) s.input.drag_state = 2;
    }
  }
  request_frame();
}

void passive_motion(int x, int y) {
  Shell& s = shell();
  if (shut_down || s.splash.up) return;
  if (plan_passive_motion(s, x, y)) {
    request_frame();
    return;
  }
  if (network_view_pointer(s, x, y)) request_frame();
  if (s.signal_feature && s.signal_feature->pointer_moved(x, y)) {
    s.kept_frame.probe_moved = true;
    glutPostRedisplay();
  }
}

void save_state(Shell& s) {
  // A move draws no frame: take the place the window has now.
  if (!shut_down && glutGetWindow() != 0) store_window_position(s);
  if (!s.open.is_open()) {
    if (!s.fixed.store.save()) std::fputs(s.fixed.store.last_error.c_str(), stdout);
    return;
  }
  if (s.scene_view) s.scene_view->write_thumbnail();
  ViewState view;
  const bool walking = s.camera.state().mode == render::kWalk;
  if (walking) s.camera.set_mode(render::kFly);
  view.eye = s.camera.state().eye;
  view.center = s.camera.state().center;
  view.fullscreen = s.fixed.fullscreen;
  // A shown signal's snapshot refresh saves the configuration.
  const bool refresh = s.signal.shown && s.signal_feature;
  view.signal_shown = refresh;
  view.scene_modified = s.edit.scene_modified;
  s.edit.scene_modified = false;
  // A floor plan hidden only for the look of the materials or signals state is stored shown.
  std::vector<Box*> plans;
  if (s.edit.floorplan_hidden_by_state && s.open.scene) {
    for (uint32_t i : s.edit.floorplans_hidden_by_state) {
      Box* b = s.open.scene->object_at(i);
      if (b != nullptr && b->kind == ObjectKind::kFloorplan) plans.push_back(b);
    }
  }
  for (Box* plan : plans) plan->visible = true;
  for (const std::string& message :
       save_project_state(s.fixed.store, s.open, view, &s.fixed.textures))
    std::fputs(message.c_str(), stdout);
  for (Box* plan : plans) plan->visible = false;
  if (refresh) s.signal_feature->refresh_snapshot();
  if (walking) s.camera.set_mode(render::kWalk);
}

// Opens history entry `index` and enters state 0, or state 4 without a project.
void open_history_project(Shell& s, int32_t index) {
  // Nothing of the project that was open stays on screen.
  close_snapshot_browser(s);
  close_signal_map(s);
  s.signal.browser_offset = s.signal.shown_offset = s.signal.previous_offset = 0;
  s.signal.browser_cell = s.signal.shown_cell = s.signal.previous_cell = -1;
  if (index >= 0 && open_project(s.fixed.store, index, s.open)) {
    const SceneReadResult& read = s.open.scene->read_status();
    if (read.status == SceneReadResult::kMalformed)
      end_fatally(read.message, s.open.project->model.architecture, stdout);
    if (!read.message.empty()) std::fputs(read.message.c_str(), stdout);
    render::CameraState cam = s.camera.state();
    cam.eye = s.open.project->eye;
    cam.center = s.open.project->center;
    cam.mode = render::kFly;
    s.camera.set_state(cam);
    open_scene_view(s);
    set_ui_state(s, UiState::kEditing);
    select(s, s.open.selected_hole, s.open.selected_box);
  } else {
    set_ui_state(s, UiState::kNoProject);
    open_project_browser(s);
  }
  set_window_title(window_title(s.open.project));
}

// The window's services to the features (app/shell.h).
class Services final : public WindowServices {
 public:
  void redraw() override { request_frame(); }
  void defer(std::function<void()> fn) override { start_timer(1, std::move(fn)); }
  void save_state() override { app::save_state(shell()); }
  void open_project_at(int32_t index) override { open_history_project(shell(), index); }
};

void shutdown();

void quit() {
  Shell& s = shell();
  if (s.fixed.fullscreen) {
    glutLeaveFullScreen();
    glutSwapBuffers();
  }
  shutdown();
  glutLeaveMainLoop();
}

// The panels with keys in the order they take them: an open dialog, then a browser's name field.
constexpr PanelSlot kKeyPanels[] = {kInputDialog,   kSettingsDialog, kChoiceDialog,
                                    kConfirmDialog, kProjectBrowser, kSnapshotBrowser};

// Typed text (UTF-8) for the field that takes keys now; false when none does.
bool take_text(Shell& s, const std::vector<std::string>& texts) {
  bool taken = false;
  for (const std::string& text : texts) {
    for (PanelSlot slot : kKeyPanels) {
      const Panel& p = s.panels[slot];
      if (p.open() && p.text && p.text(text)) {
        taken = true;
        break;
      }
    }
  }
  if (taken) request_frame();
  return taken;
}

// freeglut delivers a key: first the text typed before it that freeglut cannot deliver; then
// the input method's text for the key itself, when the second connection saw it.
std::optional<std::string> text_before_key(Shell& s) {
  if (!s.text_input) return std::nullopt;
  s.text_input->read(true);
  KeyTextQueue::Delivery delivery = s.text_input->queue().deliver();
  take_text(s, delivery.before);
  return delivery.text;
}

// The text typed after the key, up to the next key freeglut delivers.
void text_after_key(Shell& s) {
  if (!shut_down && s.text_input) take_text(s, s.text_input->queue().ready());
}

// Text that no freeglut key follows (an en dash typed last) arrives from this timer.
constexpr int kTextPollMs = 40;
void poll_text() {
  Shell& s = shell();
  if (shut_down || !s.text_input) return;
  s.text_input->read(false);
  take_text(s, s.text_input->queue().ready(true));
  start_timer(kTextPollMs, poll_text);
}

void key_pressed(Shell& s, unsigned char key);

void keyboard(unsigned char key, int, int) {
  Shell& s = shell();
  if (shut_down) return;
  const std::optional<std::string> typed = text_before_key(s);
  // Where the input method composed something else than freeglut's byte (a dead key, a Compose
  // sequence), a field takes the composed text instead.
  if (!typed || !printable_key(key) || *typed == latin1_to_utf8(key) || !take_text(s, {*typed}))
    key_pressed(s, key);
  text_after_key(s);
}

void key_pressed(Shell& s, unsigned char key) {
  for (PanelSlot slot : kKeyPanels) {
    const Panel& p = s.panels[slot];
    if (p.open() && p.key && p.key(key)) {
      request_frame();
      return;
    }
  }
  if (plan_key(s, key, glutGetModifiers()) ||
      (s.editing && s.editing->key(key, glutGetModifiers()))) {
    request_frame();
    return;
  }
  if (network_view_key(s, key)) {
    request_frame();
    return;
  }
  switch (key) {
    case 27:
      // While a calculation runs, Esc asks whether to abort it; Q still quits.
      if (s.signal.calculation_running) {
        ask_abort(s);
        break;
      }
      quit();
      return;
    case 'q':
    case 'Q':
      quit();
      return;
    case 'a':
    case 'A':
      import_request_command(s);
      break;
    case 'c':
    case 'C':
      s.camera.print_camera();
      break;
    case 't':
    case 'T':
      if (!s.signal.calculation_running && s.open.is_open()) {
        s.open.scene->tessellate_all();
        save_state(s);
        const int32_t index = s.open.index;
        close_scene_view(s);
        close_project(s.open);
        open_history_project(s, index);
      }
      break;
    case 'w':
    case 'W':
      if (s.open.is_open() && s.open.scene) {
        Vector3d lo, hi;
        s.open.scene->solid_bounds(&lo, &hi);
        if (std::isfinite(lo.x + lo.y + hi.x + hi.y) && hi.x >= lo.x && hi.y >= lo.y) {
          s.camera.set_walk_area(lo, hi);
        } else {
          s.camera.clear_walk_area();
        }
      } else {
        s.camera.clear_walk_area();
      }
      s.camera.set_mode(s.camera.state().mode == render::kFly ? render::kWalk : render::kFly);
      break;
    default:
      break;
  }
  request_frame();
}

void special_pressed(Shell& s, int key);

void special(int key, int, int) {
  Shell& s = shell();
  if (shut_down) return;
  text_before_key(s);
  special_pressed(s, key);
  text_after_key(s);
}

void special_pressed(Shell& s, int key) {
  if (s.splash.up) return;
  if (s.editing && s.editing->special_key(key)) {
    request_frame();
    return;
  }
  if (key >= 100 && key <= 107) {
    for (PanelSlot slot : {kProjectBrowser, kSnapshotBrowser, kMaterialPicker, kTexturePicker}) {
      Panel& p = s.panels[slot];
      if (p.open()) {
        if (p.special_key) p.special_key(key - 100);
        request_frame();
        return;
      }
    }
    if (s.selected_object() == kNoIndex) {
      s.camera.special_key(key, glutGetModifiers());
    } else if (s.panels[kGizmo].open() && s.panels[kGizmo].special_key) {
      s.panels[kGizmo].special_key(key - 100);
    }
  }
  request_frame();
}

void special_up(int key, int, int) {
  Shell& s = shell();
  if (shut_down || key < 100 || key > 103) return;
  for (PanelSlot slot : {kProjectBrowser, kSnapshotBrowser, kMaterialPicker, kTexturePicker}) {
    Panel& p = s.panels[slot];
    if (p.open()) {
      if (p.special_key_up) p.special_key_up(key - 100);
      return;
    }
  }
  if (s.panels[kGizmo].open() && s.panels[kGizmo].special_key_up)
    s.panels[kGizmo].special_key_up(key - 100);
  request_frame();
}

// The window manager's close: the same shutdown as the quit key, while the
// window and its context still exist.
void close_window() {
  shutdown();
}

// SIGINT and SIGTERM end the window as the quit key does. The handler only
// writes the signal's number into a pipe; a timer of the main loop reads it
// and quits there.
constexpr unsigned kSignalPollMs = 100;
int signal_pipe[2] = {-1, -1};
int caught_signal = 0;

void on_signal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  if (::write(signal_pipe[1], &byte, 1) < 0) {
    // Full pipe: a signal is already waiting to be read.
  }
  errno = saved;
}

void poll_signals(int) {
  if (shut_down) return;
  unsigned char byte = 0;
  if (::read(signal_pipe[0], &byte, 1) == 1) {
    caught_signal = byte;
    std::printf("Signal %d: saving and closing\n", caught_signal);
    quit();
    return;
  }
  glutTimerFunc(kSignalPollMs, poll_signals, 0);
}

void catch_signals() {
  if (::pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    std::perror("korvane: no signal pipe; SIGINT and SIGTERM end the program at once");
    return;
  }
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  glutTimerFunc(kSignalPollMs, poll_signals, 0);
}

// --- start-up and shutdown ---------------------------------------------------------------------

void start_splash(Shell& s) {
  if (s.splash.done) return;
  s.splash.done = true;
  s.splash.up = true;
  start_timer(800, [&s] {
    s.splash.fade.arm(true);
    request_frame();
    start_timer(400, [&s] {
      s.splash.up = false;
      show_help_after_splash(s);
      s.splash.fade.arm(false);
      if (s.fixed.trace) std::printf("trace: splash done\n");
      request_frame();
    });
  });
}

void shutdown() {
  if (shut_down) return;
  Shell& s = shell();
  if (s.signal_feature) s.signal_feature->stop();
  s.signal.calculation_running = false;
  save_state(s);
  destroy_calculation_control(s);
  remove_editing(s);
  remove_help(s);
  close_project_browser(s);
  close_snapshot_browser(s);
  remove_pickers(s);
  s.text_input.reset();
  for (Panel& p : s.panels) p = Panel{};
  remove_plan_view(s);
  remove_scene_view(s);
  s.kept_frame.cache.destroy();
  close_project(s.open);
  s.toolbar.reset();
  render::delete_shared_arrays(s.fixed.arrays);
  s.camera.cancel_flights();
  render::delete_programs(s.fixed.programs);
  if (s.fixed.texture_cache) s.fixed.texture_cache->clear();
  s.fixed.texture_cache.reset();
  drop_timers();
  shut_down = true;
  std::fflush(stdout);
}

}  // namespace

int run(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // 1. Command line.
  const CommandLine command_line = parse_command_line(argc, argv, stderr);
  if (!command_line.ok) std::exit(1);
  Shell& s = shell();
  s.fixed.rtx_server_address = command_line.rtx_server_address;
  const char* trace = std::getenv("KORVANE_TRACE");
  s.fixed.trace = trace != nullptr && std::strcmp(trace, "1") == 0;

  // 3. Folders, created and seeded on first start.
  const std::string executable = executable_path();
  s.fixed.resources_folder = resources_folder_for(executable);
  s.fixed.shader_folder = gpu::shader_folder_for(executable);
  s.fixed.user_folder = user_folder_for(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (s.fixed.user_folder.empty() || !make_private_folder(s.fixed.user_folder)) {
    end_fatally("Error! User folder cannot be created: (" + s.fixed.user_folder + ")\n");
  }
  s.fixed.store.user_folder = s.fixed.user_folder;

  // 4. Configuration, then the files a first start needs.
  const ReadStatus config_status = load_config(s.fixed.store.config_path(), s.fixed.config);
  if (config_status.code == ReadStatus::kFatal)
    end_fatally(config_status.message, s.fixed.store.config_path(),
                config_status.to_stdout ? stdout : stderr);
  print_status(config_status);
  const SeedReport seeded = seed_user_folder(s.fixed.store, s.fixed.resources_folder);
  sweep_work_folders(temporary_folder(), std::time(nullptr));
  if (seeded.sample_added) std::printf("Added the sample project \"%s\"\n", kSampleProjectName);
  if (!seeded.orphans.empty())
    std::printf("Moved %zu project files that no project lists to %s%s\n", seeded.orphans.size(),
                s.fixed.user_folder.c_str(), kLostAndFound);

  // 5-6. The window: 8 samples when the display offers them, else one.
  int glut_argc = 1;
  char* glut_argv[] = {argv[0], nullptr};
  glutInit(&glut_argc, glut_argv);
  const unsigned base_mode = GLUT_DOUBLE | GLUT_RGBA | GLUT_ALPHA | GLUT_DEPTH;
  glutSetOption(GLUT_MULTISAMPLE, 8);
  glutInitDisplayMode(base_mode | GLUT_MULTISAMPLE);
  if (!glutGet(GLUT_DISPLAY_MODE_POSSIBLE)) {
    std::printf("No multisample visual: opening a single-sample window\n");
    glutInitDisplayMode(base_mode);
    s.fixed.multisample = false;
  }
  const GlobalSettings& g = s.fixed.config.settings;
  if (g.pos_x >= 0 && g.pos_y >= 0) glutInitWindowPosition(g.pos_x, g.pos_y);
  if (g.width >= 1 && g.height >= 1) {
    glutInitWindowSize(g.width, g.height);
    s.width = g.width;
    s.height = g.height;
  }
  glutCreateWindow("Korvane");
  set_window_class();
  s.width = glutGet(GLUT_WINDOW_WIDTH);
  s.height = glutGet(GLUT_WINDOW_HEIGHT);
  // Without a stored position a window manager places the window; with none, X would leave it
  // where freeglut's "no position" puts it, one pixel off the screen's corner.
  if ((g.pos_x < 0 || g.pos_y < 0) && !window_manager_running()) glutPositionWindow(0, 0);

  // 7. Callbacks.
  glutReshapeFunc(reshape);
  glutDisplayFunc(display);
  glutMouseFunc(mouse);
  glutMotionFunc(motion);
  glutPassiveMotionFunc(passive_motion);
  glutKeyboardFunc(keyboard);
  glutSpecialFunc(special);
  glutSpecialUpFunc(special_up);
  glutCloseFunc(close_window);

  // 8-10. Versions.
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0, minor = 0;
  if (version != nullptr) std::sscanf(version, "%i.%i", &major, &minor);
  s.fixed.gl_version = major + minor / 10.0;
  const auto gl_string = [](GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
  };
  std::printf("OpenGL version: %s\n", gl_string(GL_VERSION));
  std::printf("OpenGL shading language version: %s\n", gl_string(GL_SHADING_LANGUAGE_VERSION));
  std::printf("OpenGL vendor: %s\n", gl_string(GL_VENDOR));
  std::printf("OpenGL renderer: %s\n", gl_string(GL_RENDERER));
  std::printf("GLU version: %s\n", reinterpret_cast<const char*>(gluGetString(GLU_VERSION)));
  glewExperimental = GL_TRUE;
  const GLenum glew = glewInit();
  if (glew != GLEW_OK) {
    end_fatally(std::string("Error: ") + reinterpret_cast<const char*>(glewGetErrorString(glew)),
                {}, stdout);
  }
  std::printf("GLEW version: %s\n", reinterpret_cast<const char*>(glewGetString(GLEW_VERSION)));
  const int v = glutGet(GLUT_VERSION);
  std::printf("GLUT version: %i.%i.%i\n", v / 10000, (v % 10000) / 100, v % 100);
  if (s.fixed.gl_version < 3.3) {
    end_fatally("OpenGL version must be at least 3.3!\n", {}, stdout);
  }
  // Text the rasteriser has no memory for ends the program, as the other core buffers do.
  render::set_text_failure_handler(
      [](const std::string& message) { end_fatally(message, {}, stdout); });
  std::printf("\n");

  // 11. Icon.
  set_window_icon(s.fixed.resources_folder + "korvane.png");

  // 12-13. Mouse help, shared arrays, programs.
  std::printf("\nMouse:\n");
  std::printf("  left click    select object / cycle edit mode\n");
  std::printf(
      "  left drag on a distance number of the selection (move mode): move it along that line\n");
  render::make_shared_arrays(s.fixed.arrays);
  render::load_program_table(s.fixed.shader_folder, s.fixed.programs);

  // 14. Catalogues and icons.
  const ReadStatus textures = s.fixed.textures.load_textures(s.fixed.user_folder + "textures.xml");
  if (textures.code == ReadStatus::kFatal)
    end_fatally(textures.message, s.fixed.user_folder + "textures.xml",
                textures.to_stdout ? stdout : stderr);
  print_status(textures);
  s.fixed.texture_cache = std::make_unique<render::TextureCache>(
      s.fixed.resources_folder, s.fixed.programs.max_anisotropy,
      render::TextureCache::files_of(s.fixed.textures));
  s.fixed.texture_cache->load_icons();
  const ReadStatus materials =
      s.fixed.materials.load_materials(s.fixed.user_folder + "materials.xml");
  if (materials.code == ReadStatus::kFatal)
    end_fatally(materials.message, s.fixed.user_folder + "materials.xml",
                materials.to_stdout ? stdout : stderr);
  print_status(materials);

  // 15. Camera.
  s.camera.set_timer(start_timer, &s.animations);
  s.camera.set_redraw([] { request_frame(); });
  s.camera.set_size(s.width, s.height);
  // The camera moves on drags; a plain click selects.
  std::printf("\nInteraction in fly mode:\n");
  std::printf("  left drag            rotate\n");
  std::printf("  right drag           move\n");
  std::printf("  mouse wheel          zoom in/out\n");
  std::printf("  arrow keys           rotate in steps\n");
  std::printf("  Page Up/Down         zoom in/out in steps\n");
  std::printf("  Home/End             move up/down\n");
  std::printf("\nInteraction in walk mode:\n");
  std::printf("  left drag            view direction\n");
  std::printf("  mouse wheel          walk\n");
  std::printf("  arrow keys           step left, forward, right, back\n");
  std::printf(
      "\nKeys: W walk mode on/off, C print the camera, T re-tessellate, A import a request,\n"
      "  Delete delete the selection, Ctrl+Z undo, Ctrl+Y redo, Esc (or Q) save and quit;\n"
      "  Esc during a calculation asks to abort it.\n\n");
  print_plan_keys();
  print_network_keys();

  // 17. The interface.
  s.window = std::make_unique<Services>();
  s.widgets.window_width = s.width;
  s.widgets.window_height = s.height;
  s.widgets.programs = &s.fixed.programs;
  s.widgets.arrays = &s.fixed.arrays;
  s.widgets.textures = s.fixed.texture_cache.get();
  s.widgets.start_timer = start_timer;
  s.widgets.redraw = [] { request_frame(); };
  build_toolbar(s);
  install_scene_view(s);
  install_editing(s);
  s.panels[kToolbarPanel].responder = s.toolbar.get();
  install_calculation_control(s);
  install_snapshot_browser(s);
  install_report_button(s);
  install_help(s);
  install_project_browser(s);
  install_pickers(s);
  install_plan_view(s);
  install_network_view(s);
  s.splash.fade.state = ui::ScreenFade::kFinished;
  s.splash.fade.towards_black = false;
  start_splash(s);

  // 18. The last project, or the project browser's state.
  open_history_project(s, g.history_ind);

  // 19. Full screen from the configuration.
  if (g.fullscreen == 1) {
    s.fixed.fullscreen = true;
    if (window_manager_running()) {
      glutFullScreenToggle();
    } else {
      // freeglut asks the window manager for full screen; with none, the window covers the
      // screen itself.
      glutPositionWindow(0, 0);
      glutReshapeWindow(glutGet(GLUT_SCREEN_WIDTH), glutGet(GLUT_SCREEN_HEIGHT));
    }
    glutSwapBuffers();
    request_frame();
    start_timer(400, [&s] {
      s.splash.fade.arm(false);
      request_frame();
    });
  }

  // 20. Black until the first frame.
  set_window_background_black();
  glViewport(0, 0, s.width, s.height);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glutSwapBuffers();

  // 21. The main loop returns when the window closes.
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
  if (s.fixed.trace) {
    std::printf("trace: window %lu\n", current_x_window());
  }
  catch_signals();
  // Text input beyond Latin-1 through a second connection, when the display allows one.
  s.text_input = TextInput::open(nullptr, current_x_window());
  if (s.fixed.trace) std::printf("trace: text input %s\n", s.text_input ? "on" : "latin-1");
  if (s.text_input) start_timer(kTextPollMs, poll_text);
  glutMainLoop();
  shutdown();
  // After a signal, the shell's convention: 128 + its number (130 after Ctrl+C).
  return caught_signal != 0 ? 128 + caught_signal : 0;
}

}  // namespace korvane::app
