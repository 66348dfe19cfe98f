// Everything the window shares between its callbacks lives here, in one Shell the program owns:
// what start-up fixes (FixedState: folders, configuration and history, catalogues, GL
// resources), the open project with its selection, the camera, the toolbar, the
// user-interface state, the panels and dialogs that are open, the mouse routing, and one owner
// for each feature.
//
// How features plug in:
//  - a feature keeps its own state in its own struct and offers the rest of the window a small
//    interface that it registers here when it is installed (SignalFeature, SceneViewFeature,
//    EditingFeature, PickerFeature; the last three keep their struct private to their file);
//    the state that several features read (the gizmo and the editing look, the shown map and
//    the running calculation, the snapshot browser's memory) is in the small structs below;
//  - the window registers WindowServices (redraws, deferred commands, the save step, opening a
//    history entry); without a window those do nothing;
//  - a panel or dialog fills its slot in `panels` (responder, draw, keys)
//    when it opens and resets the slot when it closes; a press is offered to
//    the slots in the order of PanelSlot, and they are drawn in the display
//    order (see draw_whole_frame in window.cpp);
//  - a toolbar command is hooked with toolbar->set_command(ids.<button>, fn);
//  - a command that closes the panel which started it runs through defer().
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/materials.h"
#include "model/textures.h"
#include "persistence/config.h"
#include "persistence/projects.h"
#include "persistence/session.h"
#include "render/animation.h"
#include "render/camera.h"
#include "render/frame_cache.h"
#include "render/picking.h"
#include "render/program.h"
#include "render/shapes.h"
#include "render/texture.h"
#include "ui/screen_fade.h"
#include "ui/toolbar.h"
#include "ui/widget_context.h"

namespace korvane::render {
class SceneRenderer;
}

namespace korvane::ui {
class HelpViewer;
class ProjectControllerGL;
class SnapshotControllerGL;
}  // namespace korvane::ui

namespace korvane::app {

struct CalculationControl;
struct NetworkView;
struct PlanView;
class TextInput;

// User-interface states, numbered as the traces print them.
enum class UiState : int {
  kEditing = 0,    // editing the building
  kMaterials = 1,  // the material picker is open, the building exploded
  kSignals = 2,    // the snapshot browser and/or a shown signal map
  kSettings = 3,   // the calculation settings dialog is open
  kNoProject = 4,  // no project is open (the project browser's state)
};

// The mouse responders in the order a press is offered to them.
enum PanelSlot : int {
  kInputDialog = 0,
  kSettingsDialog,
  kChoiceDialog,
  kConfirmDialog,
  kHelpView,
  kTexturePicker,
  kToolbarPanel,
  kGizmo,
  kSignalPanel,
  kProjectBrowser,
  kSnapshotBrowser,
  kMaterialPicker,
  // The network map selector and access point list (app/network_view.h), while shown.
  kNetworkPanels,
  kPanelSlots,
};

// An open panel or dialog as the main loop sees it.
struct Panel {
  ui::MouseResponder* responder = nullptr;  // null: the slot is empty (closed)
  std::function<void()> draw;
  // Scrolling lists take the wheel while the pointer is over them.
  bool scrolls = false;
  // Special keys 0-7 (left, up, right, down, page up, page down, home, end)
  // and the release of 0-3, for the browsers and pickers.
  std::function<void(int key)> special_key;
  std::function<void(int key)> special_key_up;
  // Character keys for a modal dialog, or for a browser's name field; true when used.
  std::function<bool(unsigned char key)> key;
  // Typed text (UTF-8) for the same fields; true when a field took it.
  std::function<bool(const std::string& text)> text;
  // A press that another responder (or the scene) took.
  std::function<void()> press_elsewhere;

  bool open() const { return responder != nullptr; }
};

// Ids of the toolbar buttons (left index, or right index + 1024).
struct ToolbarIds {
  int projects = -1, units = -1, materials = -1, signals = -1;
  int min_minus = -1, min_label = -1, min_plus = -1;
  int max_minus = -1, max_label = -1, max_plus = -1;
  int contours = -1, info = -1, swap = -1, report = -1;
  int zoom = -1, view_3d = -1, view_side = -1, view_top = -1;
  int floor4 = -1, floor3 = -1, floor2 = -1, floor1 = -1;
  int floorplan = -1, floor_set = -1, texture = -1, power = -1, tips = -1, add = -1, trash = -1;
};

// Icon slots of the toolbar pictures.
enum ToolbarIcon : int {
  kIconOrganize = 208,
  kIconMaterial = 209,
  kIconTrash = 210,
  kIconAdd = 211,
  kIconMeter = 212,
  kIconMeterInches = 247,
  kIconView3d = 213,
  kIconViewSide = 214,
  kIconViewTop = 215,
  kIconZoomIn = 216,
  kIconZoomOut = 217,
  kIconFloor4 = 218,
  kIconFloor3 = 219,
  kIconFloor2 = 220,
  kIconFloor1 = 221,
  kIconFloorSet = 222,
  kIconSignal = 223,
  kIconFloor4Hidden = 224,
  kIconFloor3Hidden = 225,
  kIconFloor2Hidden = 226,
  kIconFloor1Hidden = 227,
  kIconMin = 228,
  kIconMinus = 229,
  kIconMax = 230,
  kIconContour = 231,
  kIconInfo = 232,
  kIconFloorplan = 235,
  kIconSwap = 236,
  kIconReport = 248,
  kIconPlus = 238,
  kIconTips = 241,
  kIconTexture = 242,
  kIconPower = 244,
  kIconSplash = 49,
};

// What calculation control (app/calculation_control.h) offers the rest of the window: the
// running calculation and the shown signal map own their state behind it.
class SignalFeature {
 public:
  virtual ~SignalFeature() = default;
  // Display step 1: takes over a finished calculation.
  virtual void poll() = 0;
  // Stops a running calculation before shutdown.
  virtual void stop() = 0;
  // The pointer moved with no button down (window pixels from the top left); true when the
  // window must be redrawn. Only what it changes is redrawn: the shown map's probe.
  virtual bool pointer_moved(int x, int y) = 0;
  // Re-renders the shown signal's snapshot (picture, floor states) and saves the configuration.
  virtual void refresh_snapshot() = 0;
  // Draws the shown map's probe (marker and reading) over the finished frame.
  virtual void draw_probe() = 0;
  // The transmitter power changed (watts); the shown signal map follows it.
  virtual void power_changed(double watts) = 0;
};

// What the scene view (app/scene_view.h) offers the rest of the window: the open scene's
// renderer, the sky, the picking target and the thumbnail own their state behind it. Each
// drawing runs with the camera's matrices up to date.
class SceneViewFeature {
 public:
  virtual ~SceneViewFeature() = default;
  // The sky: without a scene the sky box; with one, only the frame-time measure (the scene's
  // opaque pass fills what its objects leave).
  virtual void draw_sky() = 0;
  // The scene darkened by the dimming veil's alpha as it is drawn; false when there was no
  // scene to draw (the veil is then still to be drawn).
  virtual bool draw_opaque(float veil) = 0;
  virtual void draw_transparent() = 0;
  // The pan guide while the right button pans the view.
  virtual void draw_pan_guide() = 0;
  // The identifier under window pixel (x, y from the top): every visible object, or only the
  // selected object's openings and its overlay's handles; and the depth (0-1) of the last pick.
  virtual uint32_t pick_object(int x, int y) = 0;
  virtual uint32_t pick_on_selection(int x, int y) = 0;
  virtual float pick_depth(int x, int y) = 0;
  // The window's size is changing: the picking image is made again at the next pick.
  virtual void drop_pick_image() = 0;
  // The window's new size.
  virtual void resize(int width, int height) = 0;
  // A renderer for the open project's scene, fully opaque; and its end before the project
  // closes.
  virtual void open() = 0;
  virtual void close() = 0;
  // The open scene's renderer, or null.
  virtual render::SceneRenderer* renderer() = 0;
  // The selection changed: the object (kNoIndex for none), an opening of it selected.
  virtual void selection_changed(uint32_t object, bool opening) = 0;
  // Refreshes the renderer after an edit (whole_scene false: only the selected object changed).
  virtual void scene_edited(bool whole_scene) = 0;
  // Fades the sky and the scene's editing look in (true) or out.
  virtual void edit_visuals(bool on) = 0;
  // Writes the open project's 108 x 108 thumbnail (the save step).
  virtual void write_thumbnail() = 0;
};

// What the material and texture pickers (app/pickers.h) offer the rest of the window; their
// controllers, glow and timers own their state behind it.
class PickerFeature {
 public:
  virtual ~PickerFeature() = default;
  // A left click on the 3D view in state 1 at window pixel (x, y): a wall's material becomes
  // the marked one, anything else clears the mark.
  virtual void scene_click(int x, int y) = 0;
  // The selection changed: the open texture picker shows the selected slab's texture.
  virtual void selection_changed() = 0;
  // The window's size changed: the glow is made again at the new size when next needed.
  virtual void resized() = 0;
  // How far the material picker spreads the building apart now (0: as modelled).
  virtual double explode_factor() const = 0;
};

// What editing (app/editing.h) offers the window's input routing and drawing; its dialogs, undo
// history, selection overlay and arrow pad own their state behind it.
class EditingFeature {
 public:
  virtual ~EditingFeature() = default;
  // Keys: an open dialog takes every key first; then Delete, Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z.
  // True when the key was used.
  virtual bool key(unsigned char key, int modifiers) = 0;
  virtual bool special_key(int key) = 0;
  // One of its dialogs (confirmation, choice, text input) is up.
  virtual bool dialog_up() const = 0;
  // The selection overlay, drawn after the scene's transparent pass with the view codes of this
  // frame; and its numbers alone in their pick colours, for picking on the selection.
  virtual void draw_overlay() = 0;
  virtual void draw_overlay_identifiers() = 0;
  // The value input of handle `label` of the selection overlay.
  virtual void edit_value(int label) = 0;
};

// What the window offers the features: redraws, deferred commands, the save step and the
// opening of a history entry. The program's window registers it at start-up; without a window
// (the unit tests) nothing is drawn, saved or opened, and deferred commands are dropped.
class WindowServices {
 public:
  virtual ~WindowServices() = default;
  virtual void redraw() = 0;
  virtual void defer(std::function<void()> fn) = 0;
  virtual void save_state() = 0;
  virtual void open_project_at(int32_t index) = 0;
};

// What start-up sets once and the window keeps to shutdown: the folders and the server address
// from the command line and the environment, the configuration with the project history, the
// catalogues, and the GL resources every drawing shares.
struct FixedState {
  std::string rtx_server_address;
  std::string user_folder;       // ends with '/'
  std::string resources_folder;  // ends with '/'
  std::string shader_folder;     // ends with '/'
  double gl_version = 0.0;
  bool fullscreen = false;
  bool multisample = true;  // the window got a multisample visual
  // Diagnostic lines for tests ("trace: ..."), from KORVANE_TRACE=1.
  bool trace = false;

  // Configuration, history and catalogues.
  Config config;
  ProjectStore store{config, std::string()};
  MaterialCatalogue materials;
  TextureCatalogue textures;

  // GL resources.
  render::ProgramTable programs;
  render::SharedArrays arrays;
  std::unique_ptr<render::TextureCache> texture_cache;
};

// Mouse routing: the responder that took the current press, and the scene's drag test.
struct InputRouting {
  ui::MouseResponder* captured = nullptr;
  bool press_valid = false;  // a left or right press was routed since the last dialog closed
  int press_x = 0, press_y = 0;
  int drag_state = 0;  // 0 idle, 1 release seen, 2 moved more than 2 pixels
  bool buttons_swapped = false;
};

// The start-up splash and the window fade that takes it away.
struct SplashState {
  ui::ScreenFade fade;
  bool up = false;
  // A first-use help page asked for while the splash was up; shown when it goes (0 none).
  int help_after = 0;
  bool done = false;  // the splash runs once per process
};

// The shown signal map and the running calculation as the rest of the window reads them
// (app/calculation_control.h), with the snapshot browser's memory (app/snapshot_browser.h).
struct SignalState {
  bool shown = false;
  bool calculation_running = false;
  // The snapshot browser's scroll offset and highlighted cell, kept while it is closed.
  int browser_offset = 0, browser_cell = -1;
  // The offset and cell of the shown snapshot and of the one shown before it (the swap button).
  int shown_offset = 0, shown_cell = -1, previous_offset = 0, previous_cell = -1;
};

// The selection's gizmo and the editing look of the scene (app/editing.h, set_ui_state).
struct EditingState {
  // The gizmo is shown (state 0, a selection, not the receiver in resize mode), and in its
  // rotate form.
  bool gizmo_shown = false;
  int rotate_gizmo = 0;
  std::array<int, 3> view_codes{5, 5, 0};  // face, world face, edge
  // The building changed since the last save: the save step writes the scene file.
  bool scene_modified = false;
  // Leaving state 0 hid the floor plan, and faded the sky and the editing look out; state 0
  // brings them back.
  bool floorplan_hidden_by_state = false;
  // The floor plans (one per floor at most) that state hid, by index.
  std::vector<uint32_t> floorplans_hidden_by_state;
  bool visuals_faded = false;
};

// The finished frame without the probe, kept so that a frame in which only the probe changed is
// that frame put back with the probe over it (app/frame.h).
struct KeptFrame {
  render::FrameCache cache;
  bool probe_moved = false;  // the probe asked for a redraw since the last frame
  bool stale = true;         // anything else did
  bool keep = false;         // the whole frame being drawn is to be kept
  render::Matrix4f view;     // the view and state it was drawn in
  UiState ui_state = UiState::kNoProject;
};

struct Shell {
  Shell();
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // What start-up fixes.
  FixedState fixed;

  // --- the open project with its selection
  OpenProject open;

  // --- the camera and the running-animation counter
  render::AnimationCount animations;
  render::Camera camera;

  // --- widgets
  ui::WidgetContext widgets;
  std::unique_ptr<ui::Toolbar> toolbar;
  ToolbarIds ids;
  std::array<Panel, kPanelSlots> panels;

  // --- application state
  UiState ui_state = UiState::kNoProject;
  EditingState edit;
  SignalState signal;
  // The running calculation, the settings dialog and the shown signal map.
  std::shared_ptr<CalculationControl> calculation;
  // The network view (app/network_view.h).
  std::shared_ptr<NetworkView> network_view;

  // --- window and input routing
  int width = 1024;
  int height = 1024;
  InputRouting input;
  // Typed text beyond freeglut's Latin-1 (app/text_input.h); null without a second connection.
  std::unique_ptr<TextInput> text_input;
  SplashState splash;
  int frames = 0;

  // The 3D view of the open project (app/scene_view.h); null until start-up makes it.
  std::unique_ptr<SceneViewFeature> scene_view;
  // The plan view and its drawing tools (app/plan_view.h).
  std::unique_ptr<PlanView> plan;

  // The calculation and signal-map feature, registered by calculation control; null before.
  std::unique_ptr<SignalFeature> signal_feature;
  // The finished frame without the probe (app/frame.h).
  KeptFrame kept_frame;

  // --- editing (app/editing.h): commands, dialogs, undo history
  std::unique_ptr<EditingFeature> editing;

  // --- help pages (app/help.h)
  std::unique_ptr<ui::HelpViewer> help;
  // --- the material and texture pickers (app/pickers.h)
  std::unique_ptr<PickerFeature> pickers;
  // --- the project browser (app/project_browser.h)
  std::unique_ptr<ui::ProjectControllerGL> project_browser;
  // --- the snapshot browser (app/snapshot_browser.h)
  std::unique_ptr<ui::SnapshotControllerGL> snapshot_browser;
  // The window's services; null without a window.
  std::unique_ptr<WindowServices> window;

  uint32_t selected_object() const { return open.selected_box; }
  uint32_t selected_opening() const { return open.selected_hole; }
  EditMode edit_mode() const { return open.edit_mode; }

  // Requests a redraw of the window.
  void request_redraw() const {
    if (window) window->redraw();
  }
  // Runs fn from a 1 ms timer, outside the handler that asked for it.
  void defer(std::function<void()> fn) const {
    if (window) window->defer(std::move(fn));
  }
  // Saves the open project's state (scene, thumbnail, view) and the configuration.
  void save_state() const {
    if (window) window->save_state();
  }
  // Opens history entry `index` and enters state 0, or state 4 for -1.
  void open_project_at(int32_t index) const {
    if (window) window->open_project_at(index);
  }
};

// The program's one shell.
Shell& shell();

// Ends the program at once with exit code 1 after a fatal error: the message (a
// reader's line, naming `file` when one is given) goes to `stream`, and nothing
// else runs: no save, no destructor, no exit handler of freeglut's, so no file
// of the user's is written on this path. Safe from any window callback.
[[noreturn]] void end_fatally(const std::string& message, const std::string& file = {},
                              FILE* stream = stderr);

// "Korvane", or "Korvane - <description>" for an open project, cut to 127
// characters (never inside a UTF-8 sequence).
std::string window_title(const Project* project);

// Builds the toolbar with its buttons in creation order, the commands of this
// module hooked in and the later ones as placeholders that do nothing.
void build_toolbar(Shell& s);

// Enters a user-interface state and shows or hides the toolbar buttons.
void set_ui_state(Shell& s, UiState state);
// Shows or hides the projects, units, materials and signals buttons as `state` and the open
// panels ask; for a panel that closes without a change of state.
void show_main_buttons(Shell& s, UiState state);
// Changes the selection; either index may be kNoIndex.
void select(Shell& s, uint32_t opening, uint32_t object);
// The opening of a panel: the first time ever (its one-time bit of the configuration's `help`
// still set) the bit is cleared and the panel's help page is shown. Call it from every opening;
// true when it was the first. Panels without a page (the settings dialog) only clear their bit.
bool first_use(Shell& s, PanelSlot panel);
// Toolbar visibility that follows the selection.
void update_selection_buttons(Shell& s);
// The box of the zoom command and its margin: the selection's bounds, or the
// whole visible scene.
void zoom_to_fit(Shell& s);

}  // namespace korvane::app
