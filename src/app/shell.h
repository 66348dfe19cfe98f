// Everything the window shares between its callbacks lives here, in one
// Shell the program owns: folders, configuration and history, the open
// project with its selection, GL resources, the camera, the toolbar, the
// user-interface state, the panels and dialogs that are open, and the mouse
// routing state.
//
// How later features plug in:
//  - a panel or dialog fills its slot in `panels` (responder, draw, keys)
//    when it opens and resets the slot when it closes; a press is offered to
//    the slots in the order of PanelSlot, and they are drawn in the display
//    order (see draw_order in window.cpp);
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
struct Editing;
struct Pickers;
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
  // The network map selector (app/network_view.h), while the network maps are shown.
  kNetworkSelector,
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
  // The gizmo is shown (state 0, a selection, not the receiver in resize mode).
  bool gizmo_shown = false;
  int rotate_gizmo = 0;
  std::array<int, 3> view_codes{5, 5, 0};  // face, world face, edge
  double explode = 0.0;
  bool signal_shown = false;
  bool calculation_running = false;
  // The running calculation, the settings dialog and the shown signal map.
  std::shared_ptr<CalculationControl> calculation;
  // The network view (app/network_view.h).
  std::shared_ptr<NetworkView> network_view;
  bool floorplan_hidden_by_state = false;
  // The floor plans (one per floor at most) that state hid, by index.
  std::vector<uint32_t> floorplans_hidden_by_state;
  bool edit_visuals_faded = false;
  int snapshot_offset = 0, snapshot_cell = -1;
  int shown_offset = 0, shown_cell = -1, previous_offset = 0, previous_cell = -1;

  // --- window and input routing
  int width = 1024;
  int height = 1024;
  ui::MouseResponder* captured = nullptr;
  bool press_valid = false;
  int press_x = 0, press_y = 0;
  int drag_state = 0;  // 0 idle, 1 release seen, 2 moved more than 2 pixels
  bool buttons_swapped = false;
  // Typed text beyond freeglut's Latin-1 (app/text_input.h); null without a second connection.
  std::unique_ptr<TextInput> text_input;

  ui::ScreenFade fade;
  bool splash_up = false;
  // A first-use help page asked for while the splash was up; shown when it goes (0 none).
  int help_after_splash = 0;
  bool splash_done = false;  // the splash runs once per process
  int frames = 0;

  // The 3D view of the open project (app/scene_view.h); null until start-up makes it.
  std::unique_ptr<SceneViewFeature> scene_view;
  // The plan view and its drawing tools (app/plan_view.h).
  std::unique_ptr<PlanView> plan;

  // The calculation and signal-map feature, registered by calculation control; null before.
  std::unique_ptr<SignalFeature> signal_feature;
  // The finished frame without the probe, kept so that a frame in which only the probe changed
  // is that frame put back with the probe over it (app/frame.h).
  struct KeptFrame {
    render::FrameCache cache;
    bool probe_moved = false;  // the probe asked for a redraw since the last frame
    bool stale = true;         // anything else did
    bool keep = false;         // the whole frame being drawn is to be kept
    render::Matrix4f view;     // the view and state it was drawn in
    UiState ui_state = UiState::kNoProject;
  } kept_frame;

  // --- editing (app/editing.h): commands, dialogs, undo history
  std::unique_ptr<Editing> editing;
  // The building changed since the last save: the save step writes the scene file.
  bool scene_modified = false;

  // --- help pages (app/help.h)
  std::unique_ptr<ui::HelpViewer> help;
  // --- the material and texture pickers (app/pickers.h)
  std::unique_ptr<Pickers> pickers;
  // --- the project browser (app/project_browser.h)
  std::unique_ptr<ui::ProjectControllerGL> project_browser;
  // --- the snapshot browser (app/snapshot_browser.h)
  std::unique_ptr<ui::SnapshotControllerGL> snapshot_browser;
  // Saves the open project's state (scene, thumbnail, view) and the configuration.
  std::function<void()> save_state;
  // Opens history entry `index` and enters state 0, or state 4 for -1.
  std::function<void(int32_t index)> open_project_at;

  // Requests a redraw of the window (no-op without one).
  std::function<void()> redraw;
  // Runs fn from a 1 ms timer, outside the handler that asked for it.
  std::function<void(std::function<void()>)> defer;

  uint32_t selected_object() const { return open.selected_box; }
  uint32_t selected_opening() const { return open.selected_hole; }
  EditMode edit_mode() const { return open.edit_mode; }

  void request_redraw() const {
    if (redraw) redraw();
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
