#include "app/network_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/access_points.h"
#include "app/scene_view.h"
#include "app/shell.h"
#include "calculation/building_region.h"
#include "calculation/local_calculation.h"
#include "calculation/network.h"
#include "calculation/network_picture.h"
#include "calculation/prepare.h"
#include "model/access_points.h"
#include "render/coverage_picture.h"
#include "render/picture_overlay.h"
#include "render/scene_renderer.h"
#include "render/text.h"

namespace korvane::app {

struct NetworkView {
  bool shown = false;
  size_t kind = 0;  // index into kNetworkMapKinds

  // The computed design.
  std::vector<AccessPoint> aps;  // the enabled ones, in order
  std::vector<std::vector<double>> loss, power;
  CalcSettings grid;
  NetworkMaps maps;
  std::vector<uint8_t> counted;
  RequirementShares shares;
  Requirements requirements;

  // The drawn picture: its layout and where it lies in the window.
  render::CoverageLayout layout;
  std::unique_ptr<render::PictureOverlay> overlay;
  int box_x = 0, box_y = 0, box_w = 0, box_h = 0;  // from the lower left
  std::unique_ptr<render::TextLabel> probe_label;
  std::string probe_text;
  int probe_x = -1, probe_y = -1;  // window pixels from the top left
};

namespace {

std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100 * share);
  return text;
}

// Predicts every enabled access point of the open project with the multi-wall
// model on the project's receiver grid. False with a console line when there
// is nothing to compute or a calculation fails.
bool compute(Shell& s, NetworkView& v) {
  if (!s.open.is_open() || s.calculation_running) return false;
  Scene& scene = *s.open.scene;
  Project& project = *s.open.project;
  const CalcSettings& base = project.model.settings;
  const Network& network = project.model.network;
  v.aps.clear();
  v.loss.clear();
  v.power.clear();
  // As a calculation's start: walls the engines turn are drawn again, and the scene file is
  // written at the next save.
  PrepareOptions prepare;
  if (render::SceneRenderer* renderer = scene_renderer(s)) {
    prepare.normalise_walls = [renderer](Scene&) {
      renderer->prepare_for_calculation();
      renderer->update_shadow_map();
    };
  }
  s.scene_modified = true;
  const std::vector<AccessPoint> all = network.all(base);
  for (size_t k = 0; k < all.size(); ++k) {
    if (!all[k].enabled) continue;
    CalcSettings settings = settings_for(base, all[k], k == 0);
    const PreparedRun run = prepare_run(scene, settings, prepare);
    if (!run) {
      std::printf("Network: %s", run.error.c_str());
      return false;
    }
    LocalCalculationSetup setup;
    setup.engines = LocalEngines::kMultiWall;
    setup.shader_folder = s.fixed.shader_folder;
    FILE* quiet = std::fopen("/dev/null", "w");
    setup.log = quiet != nullptr ? quiet : stdout;
    LocalCalculation calculation(setup);
    std::string error;
    const bool started = calculation.start(scene, s.fixed.materials, run, &error);
    while (started && !calculation.wait_for(std::chrono::milliseconds(100))) {
    }
    LocalOutcome outcome = started ? calculation.finish() : LocalOutcome{};
    if (quiet != nullptr) std::fclose(quiet);
    if (!started || outcome.kind != LocalOutcome::kCompleted) {
      std::printf("Network: %s failed: %s\n", all[k].name.c_str(),
                  started ? outcome.error.c_str() : error.c_str());
      return false;
    }
    v.aps.push_back(all[k]);
    v.loss.push_back(outcome.signal->filtered);
    v.power.push_back(received_power(outcome.signal->filtered, all[k].power_dbm));
    if (v.aps.size() == 1) v.grid = *run.settings;
  }
  if (v.aps.empty()) {
    std::printf("Network: every access point is disabled\n");
    return false;
  }
  std::vector<ApRadio> radios;
  for (size_t k = 0; k < v.aps.size(); ++k) radios.push_back({v.aps[k].channel, &v.power[k]});
  v.requirements = network.requirements;
  v.maps = combine_network(radios, v.requirements, 2);
  v.counted = building_region(scene, v.grid);
  v.shares = requirement_shares(v.maps, v.requirements, v.counted);
  std::printf("Network: %zu access points, floor at %.2f m: primary %s, secondary %s, SINR %s\n",
              v.aps.size(), v.grid.rx_area_min.z, percent(v.shares.primary).c_str(),
              percent(v.shares.secondary).c_str(), percent(v.shares.sinr).c_str());
  if (s.fixed.trace) {
    std::printf("trace: network %zu access points %lld counted\n", v.aps.size(),
                static_cast<long long>(v.shares.counted));
  }
  return true;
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
        return true;
      }
      if (compute(s, v)) {
        v.shown = true;
        make_picture(s, v);
      }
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
      if (s.calculation_running) return true;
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

void draw_network_view(Shell& s) {
  if (!s.network_view || !s.network_view->shown || !s.network_view->overlay) return;
  NetworkView& v = *s.network_view;
  // Over the right of the window below the toolbar, at the picture's proportions.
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

bool network_view_pointer(Shell& s, int x, int y) {
  if (!s.network_view || !s.network_view->shown || s.network_view->box_w == 0) return false;
  NetworkView& v = *s.network_view;
  const double scale = static_cast<double>(v.box_w) / v.layout.width;
  // Picture pixels from its top left.
  const double px = (x - v.box_x) / scale;
  const double py = (y - (s.height - v.box_y - v.box_h)) / scale;
  const double u = (px - v.layout.left) / v.layout.map_width;
  const double w = (py - v.layout.top) / v.layout.map_height;
  std::string text;
  if (u >= 0 && u < 1 && w >= 0 && w < 1) {
    const int32_t j = static_cast<int32_t>(u * v.grid.numx);
    const int32_t i = v.grid.numy - 1 - static_cast<int32_t>(w * v.grid.numy);
    const size_t index = static_cast<size_t>(i) * static_cast<size_t>(v.grid.numx) + j;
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
  std::printf("  N, M                 compute and show the network maps, next map\n\n");
}

void close_network_view(Shell& s) {
  if (!s.network_view) return;
  *s.network_view = NetworkView{};
}

}  // namespace korvane::app
