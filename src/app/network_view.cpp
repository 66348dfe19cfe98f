#include "app/network_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/access_points.h"
#include "app/scene_view.h"
#include "app/shell.h"
#include "calculation/building_region.h"
#include "calculation/coverage_report.h"
#include "calculation/local_calculation.h"
#include "calculation/network.h"
#include "calculation/network_picture.h"
#include "calculation/prepare.h"
#include "calculation/remote_run.h"
#include "model/access_points.h"
#include "render/coverage_picture.h"
#include "render/picture_overlay.h"
#include "render/scene_renderer.h"
#include "render/text.h"
#include "ui/responders.h"

namespace korvane::app {

// What the map selector's buttons say, one per entry of kNetworkMapKinds.
constexpr const char* kMapTitles[] = {"Best server", "Best signal", "Secondary",      "SINR",
                                      "Data rate",   "AP count",    "Received power", "Path loss"};
static_assert(std::size(kMapTitles) == std::size(kNetworkMapKinds));

// A click on the map selector chooses its map; on the access point list, a row selects its
// access point and the state column turns it on or off.
struct MapSelector : ui::MouseResponder {
  Shell* shell = nullptr;
  bool hit(int x, int y) override;
  void mouse(int button, int state, int x, int y) override;
};

struct NetworkView {
  bool shown = false;
  size_t kind = 0;  // index into kNetworkMapKinds
  // The plan picture over the right of the window (V), besides the map in the scene.
  bool plan_shown = false;

  // The computed design.
  std::vector<AccessPoint> aps;  // the enabled ones, in order
  std::vector<std::vector<double>> loss, power;
  CalcSettings grid;
  NetworkMaps maps;
  std::vector<uint8_t> counted;
  RequirementShares shares;
  Requirements requirements;
  // The requirement figures of every floor, lowest first (the receiver's own among them).
  struct Floor {
    int32_t tag = -1;
    double z = 0;
    RequirementShares shares;
  };
  std::vector<Floor> floors;

  // The drawn picture: its layout and where it lies in the window.
  render::CoverageLayout layout;
  std::unique_ptr<render::PictureOverlay> overlay;
  int box_x = 0, box_y = 0, box_w = 0, box_h = 0;  // from the lower left
  std::unique_ptr<render::TextLabel> probe_label;
  std::string probe_text;
  int probe_x = -1, probe_y = -1;  // window pixels from the top left

  // The map on the receiver plane, its legend and the selector over the window.
  std::unique_ptr<render::PictureOverlay> plane, legend, selector;
  std::vector<std::array<int, 2>> selector_boxes;  // each button's x range in the strip
  int selector_x = 0, selector_y = 0;              // the strip's lower left in the window
  MapSelector selector_responder;
  std::unique_ptr<render::TextLabel> shares_label;
  std::string shares_text;

  // The access point list at the left and the figures per floor at the lower right.
  std::unique_ptr<render::PictureOverlay> ap_list, floor_table;
  render::TableLayout ap_layout;
  int ap_list_x = 0, ap_list_y = 0;      // lower left in the window
  uint32_t listed_selection = kNoIndex;  // the selection the list was drawn with
};

namespace {

std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100 * share);
  return text;
}

// Milliseconds since the first call, for the trace of the requests' times.
long long trace_ms() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// The enabled access points predicted with the project's method on the receiver grids of
// `settings` (one per access point), through the calculations the signal map runs: the local
// method's multi-wall model one after another, the server's methods as separate requests all sent
// before any is awaited, so servers behind a load balancer compute them side by side. `losses` gets
// each one's path loss, `grid` the first one's grid. False with a console line when one fails.
bool predict_all(Shell& s, const std::vector<AccessPoint>& aps, std::vector<CalcSettings> settings,
                 const PrepareOptions& prepare, std::vector<std::vector<double>>* losses,
                 CalcSettings* grid) {
  Scene& scene = *s.open.scene;
  std::vector<PreparedRun> runs;
  for (CalcSettings& one : settings) {
    runs.push_back(prepare_run(scene, one, prepare));
    if (!runs.back()) {
      std::printf("Network: %s", runs.back().error.c_str());
      return false;
    }
  }
  *grid = *runs.front().settings;
  losses->assign(aps.size(), {});
  std::string error;
  if (settings.front().method == Method::kLocal) {
    for (size_t k = 0; k < aps.size(); ++k) {
      // The local method's multi-wall half: the image method takes seconds per access point
      // and floor, too long for a view that follows every edit.
      LocalCalculationSetup setup;
      setup.engines = LocalEngines::kMultiWall;
      setup.shader_folder = s.fixed.shader_folder;
      FILE* quiet = std::fopen("/dev/null", "w");
      setup.log = quiet != nullptr ? quiet : stdout;
      LocalCalculation calculation(setup);
      const bool started = calculation.start(scene, s.fixed.materials, runs[k], &error);
      while (started && !calculation.wait_for(std::chrono::milliseconds(100))) {
      }
      LocalOutcome outcome = started ? calculation.finish() : LocalOutcome{};
      if (quiet != nullptr) std::fclose(quiet);
      if (!started || outcome.kind != LocalOutcome::kCompleted) {
        std::printf("Network: %s failed: %s\n", aps[k].name.c_str(),
                    started ? outcome.error.c_str() : error.c_str());
        return false;
      }
      (*losses)[k] = outcome.signal->filtered;
    }
    return true;
  }
  std::vector<std::unique_ptr<RemoteRun>> requests;
  for (size_t k = 0; k < aps.size(); ++k) {
    RemoteRunSetup setup;
    if (!parse_server_address(s.fixed.rtx_server_address, &setup.host, &setup.service))
      setup.host = s.fixed.rtx_server_address;
    setup.description = s.open.project->description;
    requests.push_back(std::make_unique<RemoteRun>(setup));
    if (!requests.back()->start(runs[k], scene, &error)) {
      std::printf("Network: %s failed: %s", aps[k].name.c_str(), error.c_str());
      return false;
    }
    if (s.fixed.trace) std::printf("trace: network request %zu started %lld\n", k, trace_ms());
  }
  std::printf("Busy... (%zu requests)\n", requests.size());
  std::vector<bool> ended(requests.size(), false);
  for (size_t left = requests.size(); left > 0;) {
    for (size_t k = 0; k < requests.size(); ++k) {
      if (ended[k] || !requests[k]->wait_for(std::chrono::milliseconds(10))) continue;
      ended[k] = true;
      --left;
      if (s.fixed.trace) std::printf("trace: network request %zu ended %lld\n", k, trace_ms());
    }
  }
  bool ok = true;
  for (size_t k = 0; k < requests.size(); ++k) {
    RemoteOutcome outcome = requests[k]->finish();
    if (outcome.kind != RemoteOutcome::kGrid || !outcome.signal) {
      std::printf("Network: %s failed: %s\n", aps[k].name.c_str(),
                  outcome.message.empty() ? "no loss grid" : outcome.message.c_str());
      ok = false;
      continue;
    }
    (*losses)[k] = outcome.signal->filtered;
  }
  return ok;
}

// Predicts every enabled access point of the open project with the project's
// method on the project's receiver grid, and on the same grid at the height of
// each other floor for the requirement figures per floor. False with a
// console line when there is nothing to compute or a calculation fails.
bool compute(Shell& s, NetworkView& v) {
  if (!s.open.is_open() || s.signal.calculation_running) return false;
  Scene& scene = *s.open.scene;
  Project& project = *s.open.project;
  const CalcSettings& base = project.model.settings;
  const Network& network = project.model.network;
  v.aps.clear();
  v.loss.clear();
  v.power.clear();
  v.floors.clear();
  // As a calculation's start: walls the engines turn are drawn again, and the scene file is
  // written at the next save.
  PrepareOptions prepare;
  if (render::SceneRenderer* renderer = scene_renderer(s)) {
    prepare.normalise_walls = [renderer](Scene&) {
      renderer->prepare_for_calculation();
      renderer->update_shadow_map();
    };
  }
  s.edit.scene_modified = true;
  const std::vector<AccessPoint> all = network.all(base);
  v.requirements = network.requirements;
  for (const ReportFloorPlane& plane : report_floor_planes(scene, base)) {
    // The receiver's own floor is the grid of the maps; the others only give their figures.
    const bool own = plane.plane_z == base.rx_position.z;
    std::vector<AccessPoint> aps;
    std::vector<CalcSettings> runs;
    for (size_t k = 0; k < all.size(); ++k) {
      if (!all[k].enabled) continue;
      CalcSettings settings = settings_for(base, all[k], k == 0);
      settings.rx_position.z = plane.plane_z;
      aps.push_back(all[k]);
      runs.push_back(settings);
    }
    std::vector<std::vector<double>> losses, powers;
    CalcSettings grid;
    if (!aps.empty() && !predict_all(s, aps, runs, prepare, &losses, &grid)) return false;
    for (size_t k = 0; k < aps.size(); ++k)
      powers.push_back(received_power(losses[k], aps[k].power_dbm));
    if (aps.empty()) {
      std::printf("Network: every access point is disabled\n");
      return false;
    }
    std::vector<ApRadio> radios;
    for (size_t k = 0; k < aps.size(); ++k) radios.push_back({aps[k].channel, &powers[k]});
    NetworkMaps maps = combine_network(radios, v.requirements, 2);
    std::vector<uint8_t> counted = building_region(scene, grid);
    const RequirementShares shares = requirement_shares(maps, v.requirements, counted);
    v.floors.push_back({plane.floor, grid.rx_area_min.z, shares});
    if (s.fixed.trace) {
      std::printf("trace: network floor %d at %.2f m primary %.4f secondary %.4f sinr %.4f\n",
                  plane.floor + 1, grid.rx_area_min.z, shares.primary, shares.secondary,
                  shares.sinr);
    }
    if (!own) continue;
    v.aps = std::move(aps);
    v.loss = std::move(losses);
    v.power = std::move(powers);
    v.grid = grid;
    v.maps = std::move(maps);
    v.counted = std::move(counted);
    v.shares = shares;
  }
  if (v.aps.empty()) return false;
  std::printf("Network: %zu access points, floor at %.2f m: primary %s, secondary %s, SINR %s\n",
              v.aps.size(), v.grid.rx_area_min.z, percent(v.shares.primary).c_str(),
              percent(v.shares.secondary).c_str(), percent(v.shares.sinr).c_str());
  if (s.fixed.trace) {
    std::printf("trace: network %zu access points %lld counted\n", v.aps.size(),
                static_cast<long long>(v.shares.counted));
  }
  return true;
}

// The access point list (every access point of the project, the disabled ones too) and the
// requirement figures of each floor against the target.
void make_tables(Shell& s, NetworkView& v) {
  const Project& project = *s.open.project;
  const std::vector<AccessPoint> all = project.model.network.all(project.model.settings);
  const std::optional<size_t> selected = selected_access_point(s);
  render::TablePanel list;
  list.title = "Access points";
  list.header = {"Name", "Band", "Channel", "Width", "Power", "State"};
  for (size_t k = 0; k < all.size(); ++k) {
    const AccessPoint& a = all[k];
    char power[32];
    std::snprintf(power, sizeof power, "%.1f dBm", a.power_dbm);
    list.rows.push_back(
        {a.name, std::string(band_name(a.channel.band)) + " GHz", std::to_string(a.channel.number),
         std::to_string(a.channel.width_mhz) + " MHz", power, a.enabled ? "on" : "off"});
    const render::CellLook look = a.enabled ? render::CellLook::kPlain : render::CellLook::kOff;
    list.looks.push_back(std::vector<render::CellLook>(6, look));
    list.looks.back()[5] = a.enabled ? render::CellLook::kGood : render::CellLook::kOff;
  }
  if (selected) list.selected = static_cast<int>(*selected);
  v.listed_selection = s.open.selected_box;
  std::vector<unsigned char> rgba;
  int w = 0, h = 0;
  std::string error;
  if (render::draw_table_panel(list, &rgba, &w, &h, &v.ap_layout, &error))
    v.ap_list->upload(rgba, w, h);

  const Requirements& r = v.requirements;
  render::TablePanel floors;
  floors.title = "Requirements per floor (target " + percent(r.target_share) + ")";
  char head[3][48];
  std::snprintf(head[0], sizeof head[0], "Primary %.0f dBm", r.primary_dbm);
  std::snprintf(head[1], sizeof head[1], "Secondary %.0f dBm", r.secondary_dbm);
  std::snprintf(head[2], sizeof head[2], "SINR %.0f dB", r.sinr_db);
  floors.header = {"Floor", head[0], head[1], head[2]};
  for (const NetworkView::Floor& f : v.floors) {
    char name[48];
    std::snprintf(name, sizeof name, "Floor %d at %.2f m", f.tag + 1, f.z);
    floors.rows.push_back(
        {name, percent(f.shares.primary), percent(f.shares.secondary), percent(f.shares.sinr)});
    auto look = [&](double share) {
      return f.shares.counted > 0 && share >= r.target_share ? render::CellLook::kGood
                                                             : render::CellLook::kFailing;
    };
    floors.looks.push_back({render::CellLook::kPlain, look(f.shares.primary),
                            look(f.shares.secondary), look(f.shares.sinr)});
  }
  render::TableLayout ignored;
  if (render::draw_table_panel(floors, &rgba, &w, &h, &ignored, &error))
    v.floor_table->upload(rgba, w, h);
}

// The map on the receiver plane (a texel per grid point, coloured as the picture colours it), its
// legend strip with title, unit and requirement marks, and the selector with the chosen map.
void make_scene_map(Shell& s, NetworkView& v, const render::CoveragePicture& picture) {
  const auto& programs = s.fixed.programs;
  const auto& arrays = s.fixed.arrays;
  if (!v.plane) {
    v.plane = std::make_unique<render::PictureOverlay>(programs, arrays);
    v.plane->set_blocky(true);
    v.legend = std::make_unique<render::PictureOverlay>(programs, arrays);
    v.selector = std::make_unique<render::PictureOverlay>(programs, arrays);
    v.ap_list = std::make_unique<render::PictureOverlay>(programs, arrays);
    v.floor_table = std::make_unique<render::PictureOverlay>(programs, arrays);
  }
  const size_t n = static_cast<size_t>(picture.numx) * static_cast<size_t>(picture.numy);
  std::vector<unsigned char> texels(n * 4, 255);
  for (size_t i = 0; i < n; ++i) {
    const std::array<uint8_t, 3> c = render::coverage_point_colour(picture, i);
    std::copy(c.begin(), c.end(), texels.begin() + static_cast<std::ptrdiff_t>(4 * i));
  }
  v.plane->upload(texels, picture.numx, picture.numy);
  std::vector<unsigned char> rgba;
  int w = 0, h = 0;
  std::string error;
  if (render::draw_coverage_legend(picture, 640, &rgba, &w, &h, &error))
    v.legend->upload(rgba, w, h);
  std::vector<std::string> titles(std::begin(kMapTitles), std::end(kMapTitles));
  if (render::draw_choice_strip(titles, v.kind, &rgba, &w, &h, &v.selector_boxes, &error))
    v.selector->upload(rgba, w, h);
  // The requirement shares of the floor, above the legend.
  const Requirements& r = v.requirements;
  char line[320];
  std::snprintf(line, sizeof line, "Floor at %.2f m: primary %s, secondary %s, SINR %s (target %s)",
                v.grid.rx_area_min.z, percent(v.shares.primary).c_str(),
                percent(v.shares.secondary).c_str(), percent(v.shares.sinr).c_str(),
                percent(r.target_share).c_str());
  v.shares_text = line;
  make_tables(s, v);
  if (s.fixed.trace) {
    std::printf("trace: network scene map %s %dx%d\n", kNetworkMapKinds[v.kind], picture.numx,
                picture.numy);
  }
}

// Draws the chosen map into the overlay's texture.
void make_picture(Shell& s, NetworkView& v) {
  NetworkPictureInputs in;
  for (size_t k = 0; k < v.aps.size(); ++k) in.aps.push_back({v.aps[k], &v.loss[k], &v.power[k]});
  in.maps = &v.maps;
  in.requirements = v.requirements;
  in.counted = &v.counted;
  in.grid = &v.grid;
  in.scene = s.open.scene.get();
  in.title = s.open.project->description;
  in.use_inches = s.fixed.config.settings.use_inches != 0;
  std::vector<double> values;
  render::CoveragePicture picture;
  std::string error;
  const char* kind = kNetworkMapKinds[v.kind];
  if (!network_picture(kind, "", in, &values, &picture, &error)) {
    std::printf("Network: %s\n", error.c_str());
    return;
  }
  // The caption: the requirement shares of the floor and what each access point serves.
  const Requirements& r = v.requirements;
  char line[320];
  std::snprintf(line, sizeof line,
                "Floor at %.2f m, %lld points inside: primary %.0f dBm %s, secondary %.0f dBm %s, "
                "SINR %.0f dB %s (target %s)",
                v.grid.rx_area_min.z, static_cast<long long>(v.shares.counted), r.primary_dbm,
                percent(v.shares.primary).c_str(), r.secondary_dbm,
                percent(v.shares.secondary).c_str(), r.sinr_db, percent(v.shares.sinr).c_str(),
                percent(r.target_share).c_str());
  picture.caption.push_back(line);
  std::vector<int64_t> serves(v.aps.size(), 0);
  for (size_t i = 0; i < v.maps.best_ap.size(); ++i) {
    if (v.counted[i] != 0 && v.maps.best_ap[i] >= 0)
      ++serves[static_cast<size_t>(v.maps.best_ap[i])];
  }
  std::string list;
  for (size_t k = 0; k < v.aps.size(); ++k) {
    if (!list.empty()) list += "; ";
    list += v.aps[k].name + " serves " +
            percent(v.shares.counted > 0
                        ? static_cast<double>(serves[k]) / static_cast<double>(v.shares.counted)
                        : 0);
  }
  picture.caption.push_back(list);
  make_scene_map(s, v, picture);
  std::vector<unsigned char> rgba;
  int w = 0, h = 0;
  if (!render::draw_coverage_picture(picture, &rgba, &w, &h, &error)) {
    std::printf("Network: %s", error.c_str());
    return;
  }
  v.layout = render::coverage_layout(picture);
  if (!v.overlay)
    v.overlay = std::make_unique<render::PictureOverlay>(s.fixed.programs, s.fixed.arrays);
  v.overlay->upload(rgba, w, h);
  if (s.fixed.trace) std::printf("trace: network map %s\n", kind);
}

// The access point the keys act on: the selected one, else the last added.
size_t acted_on(const Shell& s) {
  if (const auto selected = selected_access_point(s)) return *selected;
  return s.open.project->model.network.others.size();
}

}  // namespace

void install_network_view(Shell& s) {
  s.network_view = std::make_shared<NetworkView>();
  s.network_view->selector_responder.shell = &s;
}

namespace {

// The selector's button under window pixel (x, y) from the top left; -1 for none.
int selector_button(const Shell& s, int x, int y) {
  const NetworkView& v = *s.network_view;
  if (!v.shown || !v.selector || v.selector->width() == 0) return -1;
  const int top = s.height - v.selector_y - v.selector->height();
  if (y < top || y >= top + v.selector->height()) return -1;
  for (size_t k = 0; k < v.selector_boxes.size(); ++k) {
    const int left = v.selector_x + v.selector_boxes[k][0];
    if (x >= left && x < v.selector_x + v.selector_boxes[k][1]) return static_cast<int>(k);
  }
  return -1;
}

}  // namespace

// The access point list's row under window pixel (x, y) from the top left, and whether the
// pointer is in its state column; -1 for none.
int list_row(const Shell& s, int x, int y, bool* state_column) {
  const NetworkView& v = *s.network_view;
  if (!v.shown || !v.ap_list || v.ap_list->width() == 0) return -1;
  const int left = v.ap_list_x, top = s.height - v.ap_list_y - v.ap_list->height();
  if (x < left || x >= left + v.ap_list->width()) return -1;
  for (size_t r = 0; r < v.ap_layout.rows.size(); ++r) {
    if (y >= top + v.ap_layout.rows[r][0] && y < top + v.ap_layout.rows[r][1]) {
      *state_column = !v.ap_layout.columns.empty() && x >= left + v.ap_layout.columns.back()[0];
      return static_cast<int>(r);
    }
  }
  return -1;
}

bool MapSelector::hit(int x, int y) {
  bool state = false;
  return shell != nullptr &&
         (selector_button(*shell, x, y) >= 0 || list_row(*shell, x, y, &state) >= 0);
}

void MapSelector::mouse(int button, int state, int x, int y) {
  if (button != 0 || state != 1) return;
  NetworkView& v = *shell->network_view;
  bool state_column = false;
  const int row = list_row(*shell, x, y, &state_column);
  if (row >= 0) {
    Shell& s = *shell;
    const size_t index = static_cast<size_t>(row);
    if (state_column) {
      Project& project = *s.open.project;
      const std::vector<AccessPoint> all = project.model.network.all(project.model.settings);
      if (index >= all.size()) return;
      AccessPoint ap = all[index];
      ap.enabled = !ap.enabled;
      if (!change_access_point(s, index, ap)) return;
      std::printf("Network: %s %s\n", ap.name.c_str(), ap.enabled ? "on" : "off");
      if (compute(s, v)) make_picture(s, v);
    } else {
      const uint32_t object = object_of_access_point(index);
      if (s.open.selected_box != object) select(s, kNoIndex, object);
      make_tables(s, v);
    }
    s.request_redraw();
    return;
  }
  const int k = selector_button(*shell, x, y);
  if (k < 0 || static_cast<size_t>(k) == v.kind) return;
  v.kind = static_cast<size_t>(k);
  v.probe_text.clear();
  make_picture(*shell, v);
  shell->request_redraw();
}

void draw_network_map(Shell& s) {
  if (!s.network_view || !s.network_view->shown || !s.network_view->plane) return;
  NetworkView& v = *s.network_view;
  const double w = v.grid.rx_dimension[0], h = v.grid.rx_dimension[1];
  if (!(w > 0) || !(h > 0)) return;
  // The unit quad onto the receiver area: its corner at the area's origin, its sides along it.
  render::Matrix4f model(v.grid.rx_area_transform);
  model = render::translate(model, {static_cast<float>(w / 2), static_cast<float>(h / 2), 0.0f});
  model = render::scale(model, {static_cast<float>(w / 2), static_cast<float>(h / 2), 1.0f});
  v.plane->draw_in_scene(render::multiply(s.camera.view_projection(), model), 0.85f);
}

bool network_view_key(Shell& s, unsigned char key) {
  if (!s.network_view || !s.open.is_open()) return false;
  NetworkView& v = *s.network_view;
  switch (key) {
    case 'n':
    case 'N':
      if (v.shown) {
        v.shown = false;
        v.probe_text.clear();
        s.panels[kNetworkPanels] = Panel{};
        return true;
      }
      if (compute(s, v)) {
        v.shown = true;
        make_picture(s, v);
        Panel selector;
        selector.responder = &v.selector_responder;
        s.panels[kNetworkPanels] = std::move(selector);
      }
      return true;
    case 'v':
    case 'V':
      if (!v.shown) return false;
      v.plan_shown = !v.plan_shown;
      v.probe_text.clear();
      if (s.fixed.trace) std::printf("trace: network plan %s\n", v.plan_shown ? "on" : "off");
      return true;
    case 'm':
    case 'M':
      if (!v.shown) return false;
      v.kind = (v.kind + 1) % std::size(kNetworkMapKinds);
      make_picture(s, v);
      v.probe_text.clear();
      return true;
    case '+':
      if (copy_access_point(s, acted_on(s)) && v.shown && compute(s, v)) make_picture(s, v);
      return true;
    case 'x':
    case 'X':
    case 'd':
    case 'D': {
      // The selected access point (else the last added): X deletes it, D turns it off or on.
      if (s.signal.calculation_running) return true;
      const size_t index = acted_on(s);
      Project& project = *s.open.project;
      if ((key == 'x' || key == 'X') && index == 0) {
        std::printf("Network: only the transmitter, which stays\n");
        return true;
      }
      bool changed = false;
      if (key == 'x' || key == 'X') {
        changed = delete_access_point(s, index);
      } else {
        AccessPoint ap = project.model.network.all(project.model.settings)[index];
        ap.enabled = !ap.enabled;
        changed = change_access_point(s, index, ap);
        if (changed) std::printf("Network: %s %s\n", ap.name.c_str(), ap.enabled ? "on" : "off");
      }
      if (changed && v.shown && compute(s, v)) make_picture(s, v);
      return true;
    }
    default:
      return false;
  }
}

namespace {
void draw_plan_picture(Shell& s, NetworkView& v);
std::optional<size_t> plane_point(const Shell& s, const NetworkView& v, int x, int y);
bool v_grid_empty(const NetworkView& v) {
  return v.aps.empty() || v.grid.numx <= 0 || v.grid.numy <= 0;
}
}  // namespace

void draw_network_view(Shell& s) {
  if (!s.network_view || !s.network_view->shown || !s.network_view->overlay) return;
  NetworkView& v = *s.network_view;
  // The selector below the toolbar, the legend and the floor's shares at the bottom left.
  if (v.selector && v.selector->width() > 0) {
    const int old_y = v.selector_y;
    v.selector_x = 8;
    v.selector_y = s.height - 56 - v.selector->height();
    v.selector->draw(v.selector_x, v.selector_y, v.selector->width(), v.selector->height());
    if (s.fixed.trace && old_y != v.selector_y) {
      for (size_t k = 0; k < v.selector_boxes.size(); ++k) {
        std::printf("trace: network selector %s at %d %d\n", kNetworkMapKinds[k],
                    v.selector_x + (v.selector_boxes[k][0] + v.selector_boxes[k][1]) / 2,
                    s.height - v.selector_y - v.selector->height() / 2);
      }
    }
  }
  if (v.ap_list && v.ap_list->width() > 0) {
    // The selection changed in the scene: the list marks the new one.
    if (v.listed_selection != s.open.selected_box) make_tables(s, v);
    const int old_y = v.ap_list_y;
    v.ap_list_x = 8;
    v.ap_list_y = v.selector_y - 8 - v.ap_list->height();
    v.ap_list->draw(v.ap_list_x, v.ap_list_y, v.ap_list->width(), v.ap_list->height());
    if (s.fixed.trace && old_y != v.ap_list_y) {
      const int top = s.height - v.ap_list_y - v.ap_list->height();
      for (size_t r = 0; r < v.ap_layout.rows.size(); ++r) {
        const int y = top + (v.ap_layout.rows[r][0] + v.ap_layout.rows[r][1]) / 2;
        std::printf("trace: network list row %zu at %d %d state at %d %d\n", r,
                    v.ap_list_x + v.ap_layout.columns[0][0] + 12, y,
                    v.ap_list_x + v.ap_layout.columns.back()[0] + 12, y);
      }
    }
  }
  if (v.floor_table && v.floor_table->width() > 0) {
    // At the right, above the arrow pad.
    v.floor_table->draw(s.width - 8 - v.floor_table->width(), 150, v.floor_table->width(),
                        v.floor_table->height());
  }
  if (v.legend && v.legend->width() > 0) {
    const int lw = std::min(v.legend->width(), s.width - 16);
    const int lh = v.legend->height() * lw / v.legend->width();
    v.legend->draw(8, 8, lw, lh);
    if (!v.shares_label) {
      v.shares_label = std::make_unique<render::TextLabel>(
          s.fixed.programs, v.shares_text, 640, 24, 15, render::kAlignLeft,
          render::kModeCentredLine, "Century Gothic");
    } else if (v.shares_label->text() != v.shares_text) {
      v.shares_label->set_text(v.shares_text, 15, render::kAlignLeft, render::kModeCentredLine,
                               "Century Gothic");
    }
    v.shares_label->draw(13, 8 + lh + 1, 0, 0, 0, 1);
    v.shares_label->draw(12, 8 + lh + 2, 1, 1, 1, 1);
  }
  if (v.plan_shown) draw_plan_picture(s, v);
  if (!v.probe_text.empty()) {
    if (!v.probe_label) {
      v.probe_label = std::make_unique<render::TextLabel>(
          s.fixed.programs, v.probe_text, 420, 24, 16, render::kAlignLeft, render::kModeCentredLine,
          "Century Gothic");
    } else if (v.probe_label->text() != v.probe_text) {
      v.probe_label->set_text(v.probe_text, 16, render::kAlignLeft, render::kModeCentredLine,
                              "Century Gothic");
    }
    const int x = std::min(v.probe_x + 14, s.width - 420);
    const int y = s.height - v.probe_y - 30;
    v.probe_label->draw(x + 1, y - 1, 1, 1, 1, 1);
    v.probe_label->draw(x, y, 0, 0, 0, 1);
  }
}

namespace {

// The plan picture over the right of the window below the toolbar, at its proportions.
void draw_plan_picture(Shell& s, NetworkView& v) {
  const int room_w = s.width * 3 / 5, room_h = s.height - 140;
  if (room_w < 50 || room_h < 50 || v.overlay->width() == 0) return;
  const double scale = std::min(1.0, std::min(static_cast<double>(room_w) / v.overlay->width(),
                                              static_cast<double>(room_h) / v.overlay->height()));
  v.box_w = static_cast<int>(v.overlay->width() * scale);
  v.box_h = static_cast<int>(v.overlay->height() * scale);
  const int old_x = v.box_x, old_w = v.box_w;
  v.box_x = s.width - v.box_w - 8;
  v.box_y = 8;
  if (s.fixed.trace && (old_x != v.box_x || old_w != v.box_w)) {
    // The map's part of the picture in window pixels from the top left.
    const double k = static_cast<double>(v.box_w) / v.overlay->width();
    std::printf(
        "trace: network map box %d %d %d %d\n", v.box_x + static_cast<int>(v.layout.left * k),
        s.height - v.box_y - v.box_h + static_cast<int>(v.layout.top * k),
        static_cast<int>(v.layout.map_width * k), static_cast<int>(v.layout.map_height * k));
  }
  v.overlay->draw(v.box_x, v.box_y, v.box_w, v.box_h);
}

// The grid point under window pixel (x, y) from the top left on the receiver plane in the
// scene: the view ray through it, taken into the area's own frame, meets the plane z = 0 there.
std::optional<size_t> plane_point(const Shell& s, const NetworkView& v, int x, int y) {
  const double w = v.grid.rx_dimension[0], h = v.grid.rx_dimension[1];
  if (!(w > 0) || !(h > 0) || s.width <= 0 || s.height <= 0) return std::nullopt;
  const render::Matrix4f mvp =
      render::multiply(s.camera.view_projection(), render::Matrix4f(v.grid.rx_area_transform));
  render::Matrix4f inverse;
  if (!render::invert(mvp, inverse)) return std::nullopt;
  const float nx = static_cast<float>(2.0 * (x + 0.5) / s.width - 1);
  const float ny = static_cast<float>(1 - 2.0 * (y + 0.5) / s.height);
  const render::Vector4f a = render::multiply_vector(inverse, {nx, ny, -1.0f, 1.0f});
  const render::Vector4f b = render::multiply_vector(inverse, {nx, ny, 1.0f, 1.0f});
  if (a.w == 0 || b.w == 0) return std::nullopt;
  const double az = a.z / a.w, bz = b.z / b.w;
  if (az == bz) return std::nullopt;
  const double t = az / (az - bz);
  if (!(t >= 0 && t <= 1)) return std::nullopt;
  const double px = a.x / a.w + t * (b.x / b.w - a.x / a.w);
  const double py = a.y / a.w + t * (b.y / b.w - a.y / a.w);
  const double u = px / w, q = py / h;
  if (!(u >= 0 && u < 1 && q >= 0 && q < 1)) return std::nullopt;
  const auto j = static_cast<size_t>(u * v.grid.numx), i = static_cast<size_t>(q * v.grid.numy);
  return i * static_cast<size_t>(v.grid.numx) + j;
}

}  // namespace

bool network_view_pointer(Shell& s, int x, int y) {
  if (!s.network_view || !s.network_view->shown || v_grid_empty(*s.network_view)) return false;
  NetworkView& v = *s.network_view;
  // Over the plan picture its point; elsewhere the receiver plane's point in the scene.
  std::optional<size_t> point;
  bool over_plan = false;
  if (v.plan_shown && v.box_w > 0) {
    const double scale = static_cast<double>(v.box_w) / v.layout.width;
    // Picture pixels from its top left.
    const double px = (x - v.box_x) / scale;
    const double py = (y - (s.height - v.box_y - v.box_h)) / scale;
    const double u = (px - v.layout.left) / v.layout.map_width;
    const double w = (py - v.layout.top) / v.layout.map_height;
    over_plan = x >= v.box_x && x < v.box_x + v.box_w && y >= s.height - v.box_y - v.box_h &&
                y < s.height - v.box_y;
    if (u >= 0 && u < 1 && w >= 0 && w < 1) {
      const int32_t j = static_cast<int32_t>(u * v.grid.numx);
      const int32_t i = v.grid.numy - 1 - static_cast<int32_t>(w * v.grid.numy);
      point = static_cast<size_t>(i) * static_cast<size_t>(v.grid.numx) + j;
    }
  }
  if (!over_plan) point = plane_point(s, v, x, y);
  std::string text;
  if (point && *point < v.maps.sinr_db.size()) {
    const size_t index = *point;
    std::vector<std::pair<double, size_t>> heard;
    for (size_t k = 0; k < v.aps.size(); ++k) {
      if (!std::isnan(v.power[k][index])) heard.push_back({v.power[k][index], k});
    }
    std::sort(heard.rbegin(), heard.rend());
    for (const auto& [dbm, k] : heard) {
      char item[96];
      std::snprintf(item, sizeof item, "%s%s %.1f dBm", text.empty() ? "" : ", ",
                    v.aps[k].name.c_str(), dbm);
      text += item;
    }
    if (heard.empty()) text = "no signal";
    if (!std::isnan(v.maps.sinr_db[index])) {
      char item[64];
      std::snprintf(item, sizeof item, "; SINR %.1f dB", v.maps.sinr_db[index]);
      text += item;
    }
  }
  v.probe_x = x;
  v.probe_y = y;
  if (text == v.probe_text) return false;
  v.probe_text = text;
  if (s.fixed.trace && !text.empty()) std::printf("trace: network probe %s\n", text.c_str());
  return true;
}

void print_network_keys() {
  std::printf("Access points: AP 1 is the transmitter; the others are antennas like it (select,\n");
  std::printf("  move and turn them with the gizmo, arrows or typed values; add: Copy AP)\n");
  std::printf("  +                    copy the selected access point (else the last), 2 m east,\n");
  std::printf("                       next channel of its band\n");
  std::printf(
      "  D, X                 turn the selected (else last) access point off/on, delete it\n");
  std::printf(
      "  N                    compute the network and show its maps on the receiver plane\n");
  std::printf("                       (the selector below the toolbar picks the map); server\n");
  std::printf("                       methods send one request per access point, all at once\n");
  std::printf("  M, V                 next map; the map as a plan picture with a probe\n\n");
}

void close_network_view(Shell& s) {
  if (!s.network_view) return;
  *s.network_view = NetworkView{};
}

}  // namespace korvane::app
