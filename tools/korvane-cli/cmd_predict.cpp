// korvane-cli predict: a prediction without the window.
//
// Reads a scene file (settings from the options) or a project of the user
// folder (its stored scene and settings, options override), places the
// receiver area over the scene's solid bounds as the receiver antenna does,
// runs the multi-wall model, the image method (in its own off-screen OpenGL
// context) or both at once as the window's local prediction does, with
// progress on standard error, prints the engines' reports, the grid size and
// both fingerprints, and writes the map file, a CSV table and a coloured PNG
// of the loss grid on request. With --snapshot a project's result is stored
// in the project as a snapshot.
// With --method rtx or random the ray-tracing server at --rtx (by default
// "localhost", service 5001) computes the grid instead (predict_remote.h); a
// single receiver point (--ppm 0) then gives an impulse response, exported to
// --ncir.
//
// Exit codes: 0 done, 1 an input could not be read or an output not written,
// 2 bad arguments, 3 the server or the connection failed.
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "calculation/local_calculation.h"
#include "calculation/remote_run.h"
#include "calculation/snapshot_handover.h"
#include "command.h"
#include "engine/multiwall.h"
#include "engine/raytrace.h"
#include "engine/signal.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "model/settings.h"
#include "persistence/config.h"
#include "persistence/projects.h"
#include "persistence/snapshot.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "predict_remote.h"
#include "progress.h"
#include "render/image.h"
#include "render/signal_map.h"
#include "render/snapshot_picture.h"

namespace {

using namespace korvane;

constexpr const char* kUsage =
    "predict (--scene FILE [--tessellate] | --project N [--user-folder DIR])\n"
    "          [--materials FILE] [--method mwm|local|image|rtx|random] [--freq GHZ]\n"
    "          [--rtx HOST[:PORT]] [--work-dir DIR] [--ncir OUT] [--subdivision N]\n"
    "          [--random-steps N] [--tx X,Y,Z]\n"
    "          [--tx-orientation A,B,C] [--tx-isotropic] [--rx X,Y,Z] [--rx-orientation A,B,C]\n"
    "          [--rx-isotropic] [--ppm N] [--depth N] [--accumulate MASK] [--power-limit DB]\n"
    "          [--resolution N] [--pixels N] [--all-sides] [--snapshot]\n"
    "          [--map OUT.bin] [--csv OUT.csv] [--png OUT.png]\n"
    "          (N: position in the project history, from 0; angles in radians)";

// Largest receiver grid the tool computes (points).
constexpr double kMaxGridPoints = 1 << 26;

int usage(const std::string& why) {
  std::fprintf(stderr, "korvane-cli predict: %s\n", why.c_str());
  std::fprintf(stderr, "usage: korvane-cli %s\n", kUsage);
  return 2;
}

bool parse_double(const char* text, double* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool parse_integer(const char* text, int64_t lo, int64_t hi, int64_t* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parse_vector(const char* text, Vector3d* out) {
  if (text == nullptr) return false;
  const std::string s = text;
  const size_t a = s.find(','), b = a == std::string::npos ? a : s.find(',', a + 1);
  if (a == std::string::npos || b == std::string::npos || s.find(',', b + 1) != std::string::npos) {
    return false;
  }
  double x = 0, y = 0, z = 0;
  if (!parse_double(s.substr(0, a).c_str(), &x) ||
      !parse_double(s.substr(a + 1, b - a - 1).c_str(), &y) ||
      !parse_double(s.substr(b + 1).c_str(), &z)) {
    return false;
  }
  *out = {x, y, z};
  return true;
}

struct Options {
  std::string scene;
  int64_t project = -1;
  std::string user_folder;
  bool tessellate = false;
  std::string materials;
  std::string map, csv, png;
  std::optional<double> freq, ppm;
  std::optional<Vector3d> tx, tx_orientation, rx, rx_orientation;
  bool tx_isotropic = false, rx_isotropic = false;
  std::optional<int64_t> depth, accumulate, power_limit;
  std::optional<int64_t> subdivision, random_steps;  // the server's ray counts
  std::string method = "mwm";
  std::optional<int64_t> resolution, pixels;
  bool all_sides = false;
  bool snapshot = false;
  std::string rtx_host, rtx_port, work_dir, ncir;  // a prediction by the server
};

// Parses the arguments; an empty string when they are good, else why not.
std::string parse(int argc, char** argv, Options* o) {
  auto value = [&](int& i) -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = nullptr;
    auto need = [&](bool ok) { return ok ? std::string() : "bad or missing value for " + a; };
    std::string err;
    if (a == "--scene") {
      v = value(i);
      err = need(v != nullptr && *v != '\0' && o->scene.empty());
      if (err.empty()) o->scene = v;
    } else if (a == "--tessellate") {
      o->tessellate = true;
    } else if (a == "--project") {
      err = need(o->project < 0 && parse_integer(value(i), 0, 1 << 20, &o->project));
    } else if (a == "--user-folder") {
      v = value(i);
      err = need(v != nullptr && *v != '\0');
      if (err.empty()) o->user_folder = v;
    } else if (a == "--materials") {
      v = value(i);
      err = need(v != nullptr && *v != '\0');
      if (err.empty()) o->materials = v;
    } else if (a == "--method") {
      v = value(i);
      if (v == nullptr) return "missing value for --method";
      if (std::strcmp(v, "mwm") != 0 && std::strcmp(v, "local") != 0 &&
          std::strcmp(v, "image") != 0 && std::strcmp(v, "rtx") != 0 &&
          std::strcmp(v, "random") != 0) {
        return std::string("unsupported method '") + v + "'";
      }
      o->method = v;
    } else if (a == "--rtx") {
      v = value(i);
      err = need(v != nullptr && parse_server_address(v, &o->rtx_host, &o->rtx_port));
    } else if (a == "--work-dir" || a == "--ncir") {
      v = value(i);
      err = need(v != nullptr && *v != '\0');
      if (err.empty()) (a == "--work-dir" ? o->work_dir : o->ncir) = v;
    } else if (a == "--resolution") {
      int64_t r = 0;
      err = need(parse_integer(value(i), 1, 8192, &r));
      if (err.empty()) o->resolution = r;
      if (!err.empty()) err += " (1 to 8192)";
    } else if (a == "--pixels") {
      int64_t px = 0;
      err = need(parse_integer(value(i), 1, 255, &px));
      if (err.empty()) o->pixels = px;
      if (!err.empty()) err += " (1 to 255)";
    } else if (a == "--all-sides") {
      o->all_sides = true;
    } else if (a == "--snapshot") {
      o->snapshot = true;
    } else if (a == "--freq") {
      double f = 0;
      err = need(parse_double(value(i), &f) && f >= 0.1 && f <= 6);
      if (err.empty()) o->freq = f;
      if (!err.empty()) err += " (0.1 to 6 GHz)";
    } else if (a == "--tx" || a == "--rx" || a == "--tx-orientation" || a == "--rx-orientation") {
      Vector3d p{};
      err = need(parse_vector(value(i), &p));
      if (err.empty()) {
        (a == "--tx"               ? o->tx
         : a == "--rx"             ? o->rx
         : a == "--tx-orientation" ? o->tx_orientation
                                   : o->rx_orientation) = p;
      }
    } else if (a == "--tx-isotropic") {
      o->tx_isotropic = true;
    } else if (a == "--rx-isotropic") {
      o->rx_isotropic = true;
    } else if (a == "--ppm") {
      double p = 0;
      err = need(parse_double(value(i), &p) && p >= 0 && p <= 100);
      if (err.empty()) o->ppm = p;
      if (!err.empty()) err += " (0 to 100)";
    } else if (a == "--depth") {
      int64_t d = 0;
      err = need(parse_integer(value(i), 0, 30, &d));
      if (err.empty()) o->depth = d;
      if (!err.empty()) err += " (0 to 30)";
    } else if (a == "--subdivision") {
      int64_t d = 0;
      err = need(parse_integer(value(i), 0, 12, &d));
      if (err.empty()) o->subdivision = d;
      if (!err.empty()) err += " (0 to 12)";
    } else if (a == "--random-steps") {
      int64_t n = 0;
      err = need(parse_integer(value(i), 1, 65536, &n));
      if (err.empty()) o->random_steps = n;
    } else if (a == "--accumulate") {
      int64_t m = 0;
      err = need(parse_integer(value(i), 0, std::numeric_limits<uint32_t>::max(), &m));
      if (err.empty()) o->accumulate = m;
    } else if (a == "--power-limit") {
      int64_t l = 0;
      err = need(parse_integer(value(i), 1, std::numeric_limits<uint32_t>::max(), &l));
      if (err.empty()) o->power_limit = l;
    } else if (a == "--map" || a == "--csv" || a == "--png") {
      v = value(i);
      err = need(v != nullptr && *v != '\0');
      if (err.empty()) (a == "--map" ? o->map : a == "--csv" ? o->csv : o->png) = v;
    } else {
      return "unknown argument '" + a + "'";
    }
    if (!err.empty()) return err;
  }
  if (o->scene.empty() == (o->project < 0)) return "give either --scene or --project";
  if (o->tessellate && o->scene.empty()) return "--tessellate needs --scene";
  if (!o->user_folder.empty() && o->project < 0) return "--user-folder needs --project";
  if (o->snapshot && o->project < 0) return "--snapshot needs --project";
  const bool remote = o->method == "rtx" || o->method == "random";
  if (!remote && (!o->rtx_host.empty() || !o->work_dir.empty() || !o->ncir.empty())) {
    return "--rtx, --work-dir and --ncir need --method rtx or random";
  }
  if (!remote && (o->subdivision || o->random_steps)) {
    return "--subdivision and --random-steps need --method rtx or random";
  }
  return {};
}

void apply(const Options& o, CalcSettings& s) {
  if (o.freq) s.set_frequency_ghz(*o.freq);
  if (o.tx) s.tx_position = *o.tx;
  if (o.tx_orientation) s.tx_orientation = *o.tx_orientation;
  if (o.tx_isotropic) s.tx_isotropic = 1;
  if (o.rx) s.rx_position = *o.rx;
  if (o.rx_orientation) s.rx_orientation = *o.rx_orientation;
  if (o.rx_isotropic) s.rx_isotropic = 1;
  if (o.ppm) s.ppm = *o.ppm;
  if (o.depth) s.depth = static_cast<int32_t>(*o.depth);
  if (o.subdivision)
    s.icosahedron_depth = s.random_step_depth = static_cast<int32_t>(*o.subdivision);
  if (o.random_steps) s.random_steps = static_cast<int32_t>(*o.random_steps);
  if (o.accumulate) s.accumulate = static_cast<uint32_t>(*o.accumulate);
  if (o.power_limit) s.power_limit = static_cast<uint32_t>(*o.power_limit);
  if (o.resolution) s.resolution = static_cast<int32_t>(*o.resolution);
  if (o.pixels) s.pixels = static_cast<int32_t>(*o.pixels);
  if (o.all_sides) s.all_sides = 1;
  s.method = o.method == "rtx" ? kMethodRtx : o.method == "random" ? kMethodRandom : kMethodLocal;
}

std::string with_slash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// ---- the picture ----

// Draws the loss grid (north up) scaled to a readable size, with a legend
// strip of the 16 palette bands and the 15 level labels below it, and writes
// it as PNG.
bool write_picture(const std::string& path, const Signal& signal, int32_t numx, int32_t numy,
                   const render::SignalRange& range, std::string* error) {
  const auto& palette = render::signal_palette();
  const int cell = std::max(1, 960 / std::max(numx, numy));
  const int map_w = numx * cell, map_h = numy * cell;
  const int width = std::max(map_w, 640);
  const int legend_h = 74;
  const int height = map_h + legend_h;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    *error = "malloc error\n";
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  const int x0 = (width - map_w) / 2;
  for (int32_t i = 0; i < numy; ++i) {
    for (int32_t j = 0; j < numx; ++j) {
      const auto& c =
          palette[render::palette_entry(signal.filtered[static_cast<size_t>(i) * numx + j], range)];
      cairo_set_source_rgb(cr, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
      cairo_rectangle(cr, x0 + j * cell, (numy - 1 - i) * cell, cell, cell);
      cairo_fill(cr);
    }
  }
  // Legend: title, 16 swatches (entry 240 - 16 i), labels at the 15 inner edges.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 13);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, 8, map_h + 18);
  cairo_show_text(cr, "Power Loss in dB");
  const double margin = 24, swatch_w = (width - 2 * margin) / 16;
  const double sy = map_h + 26, sh = 22;
  for (int k = 0; k < 16; ++k) {
    const auto& c = palette[240 - 16 * k];
    cairo_set_source_rgb(cr, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
    cairo_rectangle(cr, margin + k * swatch_w, sy, swatch_w, sh);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, margin + 0.5, sy + 0.5, 16 * swatch_w - 1, sh - 1);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 11);
  for (int j = 0; j < 15; ++j) {
    const std::string label = render::legend_label(range, j);
    const char* text = label.c_str();
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text, &ext);
    cairo_move_to(cr, margin + (j + 1) * swatch_w - ext.width / 2 - ext.x_bearing, sy + sh + 16);
    cairo_show_text(cr, text);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  // RGB24 pixels to RGBA, bottom row first as the writer takes them.
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    unsigned char* out = &rgba[static_cast<size_t>(height - 1 - y) * width * 4];
    for (int x = 0; x < width; ++x) {
      out[4 * x] = static_cast<unsigned char>(row[x] >> 16);
      out[4 * x + 1] = static_cast<unsigned char>(row[x] >> 8);
      out[4 * x + 2] = static_cast<unsigned char>(row[x]);
      out[4 * x + 3] = 255;
    }
  }
  cairo_surface_destroy(surface);
  if (!render::write_png(path, width, height, rgba.data())) {
    *error = "cannot write picture (" + path + ")\n";
    return false;
  }
  return true;
}

bool write_csv(const std::string& path, const CalcSettings& s, const Signal& signal,
               std::string* error) {
  std::string text = "x,y,z,loss_db\n";
  text.reserve(text.size() + static_cast<size_t>(signal.num) * 48);
  // Six decimals as "%.6f" writes them (the same digits, rounding and signs).
  auto append = [&text](double v, char end) {
    char digits[400];  // the widest double in fixed notation fits
    const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, 6);
    text.append(digits, r.ptr);
    text += end;
  };
  for (int32_t i = 0; i < signal.num; ++i) {
    const Vector3d& p = s.rx_area_points[static_cast<size_t>(i)];
    append(p.x, ',');
    append(p.y, ',');
    append(p.z, ',');
    append(signal.filtered[static_cast<size_t>(i)], '\n');
  }
  if (!atomic_write_file(path, text)) {
    *error = "cannot write table (" + path + "): " + std::strerror(errno) + "\n";
    return false;
  }
  return true;
}

// ---- the run ----

// Prints the grid and the fingerprints and writes the outputs asked for.
int write_outputs(const Options& o, const CalcSettings& settings, const Scene& scene,
                  const Signal& signal, double project_min_db, double project_max_db) {
  std::printf("grid: %d x %d\n", settings.numx, settings.numy);
  std::printf("scene fingerprint: %u\n", scene.fingerprint);
  std::printf("settings fingerprint: %u\n", settings_fingerprint(settings));
  std::fflush(stdout);

  std::string error;
  if (!o.map.empty() && !signal.dump_filtered_data(o.map, &error)) {
    std::fputs(error.c_str(), stderr);
    return 1;
  }
  if (!o.csv.empty() && !write_csv(o.csv, settings, signal, &error)) {
    std::fputs(error.c_str(), stderr);
    return 1;
  }
  if (!o.png.empty()) {
    // The palette range a new snapshot gets: the project's when it has one,
    // else the result's, its top lowered to 120 dB.
    double min_db = project_min_db, max_db = project_max_db;
    if (min_db == 0 && max_db == 0) {
      const MinMax mm = signal.min_max_filtered();
      min_db = mm.min;
      max_db = std::min(mm.max, 120.0);
    }
    const render::SignalRange range = render::signal_range(min_db, max_db);
    if (!write_picture(o.png, signal, settings.numx, settings.numy, range, &error)) {
      std::fputs(error.c_str(), stderr);
      return 1;
    }
  }
  return 0;
}

int run_predict(int argc, char** argv) {
  Options o;
  if (const std::string why = parse(argc, argv, &o); !why.empty()) return usage(why);

  // The project, its settings and its scene file; or the scene from the options.
  SceneProject model;
  model.settings = CalcSettings::defaults(false);
  double project_min_db = 0, project_max_db = 0;
  std::string description = o.scene.substr(o.scene.find_last_of('/') + 1);
  std::string materials_path = o.materials;
  Config config;
  std::string folder;
  Project* project = nullptr;
  if (o.project >= 0) {
    folder = o.user_folder;
    if (folder.empty()) {
      const char* xdg = std::getenv("XDG_DATA_HOME");
      folder = user_folder_for(xdg, std::getenv("HOME"));
    }
    folder = with_slash(folder);
    const ReadStatus status = load_config(folder + "config.xml", config);
    if (!status.ok()) {
      std::fputs(status.message.c_str(), stderr);
      return 1;
    }
    Project* p = config.project(static_cast<int32_t>(o.project));
    if (p == nullptr) {
      std::fprintf(stderr, "korvane-cli predict: no project %lld in %sconfig.xml (%d projects)\n",
                   static_cast<long long>(o.project), folder.c_str(), config.size());
      return 1;
    }
    if (!is_plain_file_name(p->architecture)) {
      std::fprintf(stderr, "korvane-cli predict: project %lld names no scene file\n",
                   static_cast<long long>(o.project));
      return 1;
    }
    project = p;
    model = p->model;
    description = p->description;
    model.architecture = folder + p->architecture;
    project_min_db = p->min_db;
    project_max_db = p->max_db;
    if (materials_path.empty()) materials_path = folder + "materials.xml";
  } else {
    model.architecture = o.scene;
  }
  if (materials_path.empty()) {
    materials_path = resources_folder_for(executable_path()) + "defaults/materials.xml";
  }
  apply(o, model.settings);
  CalcSettings& settings = model.settings;

  MaterialCatalogue catalogue;
  if (const ReadStatus status = catalogue.load_materials(materials_path); !status.ok()) {
    std::fputs(status.message.c_str(), stderr);
    return 1;
  }

  Scene scene(&model);
  if (!scene.read_status().ok()) {
    std::fputs(scene.read_status().message.c_str(), stderr);
    return 1;
  }
  if (o.tessellate) {
    scene.tessellate_all();
    scene.update_bounds();
  }
  scene.update_fingerprint();

  // The receiver area over the solid bounds, with a grid the tool can hold.
  Vector3d lo, hi;
  scene.solid_bounds(&lo, &hi);
  const double ppm = settings.ppm;
  settings.ppm = 0;
  settings.place_rx_area(lo.x, lo.y, hi.x, hi.y);
  const double side = settings.rx_dimension[0] * ppm;
  if (!(std::isfinite(side) && side >= 0 && (side + 1) * (side + 1) <= kMaxGridPoints)) {
    return usage("a receiver grid of " + std::to_string(side) + " points a side is too large");
  }
  settings.set_ppm(ppm);
  if (settings.num <= 0) return usage("the receiver grid is empty");

  // With --snapshot the result goes into the project as a snapshot.
  auto store_snapshot = [&](const ResultHeader& header, const Signal& signal) {
    project->model.settings = settings;
    ProjectStore store(config, folder);
    // The picture: the map from above, drawn off screen as the window draws it.
    const std::string shaders = render::shader_folder_for(executable_path());
    auto draw_picture = [&](const std::string& path, std::string* why) {
      return render::write_headless_snapshot_picture(path, project->snapshots.front(),
                                                     signal.filtered, shaders, why);
    };
    std::string error;
    if (!take_snapshot(store, *project, header, signal, draw_picture, &error)) {
      std::fputs(error.c_str(), stderr);
      return false;
    }
    std::printf("snapshot: %s\n", project->snapshots.front().file_name.c_str());
    return true;
  };

  if (settings.method != kMethodLocal) {
    cli::RemotePredictOptions remote;
    if (!o.rtx_host.empty()) {
      remote.host = o.rtx_host;
      remote.port = o.rtx_port;
    }
    remote.work_dir = o.work_dir;
    remote.ncir = o.ncir;
    remote.description = description;
    std::unique_ptr<Signal> signal;
    ResultHeader header;
    const int rc = cli::predict_remote(remote, scene, settings, &signal, &header);
    if (rc != 0 || !signal) return rc;
    if (o.snapshot && !store_snapshot(header, *signal)) return 1;
    return write_outputs(o, settings, scene, *signal, project_min_db, project_max_db);
  }

  // Both engines at once, as the window runs them.
  LocalCalculationSetup setup;
  setup.engines = o.method == "mwm"     ? LocalEngines::kMultiWall
                  : o.method == "image" ? LocalEngines::kImageMethod
                                        : LocalEngines::kBoth;
  LocalCalculation calculation(setup);
  std::string error;
  if (!calculation.start(scene, catalogue, settings, &error)) {
    std::fputs(error.c_str(), stderr);
    return 1;
  }
  cli::watch_with_progress(calculation);
  LocalOutcome outcome = calculation.finish();
  if (outcome.kind != LocalOutcome::kCompleted) {
    std::fputs(outcome.error.c_str(), stderr);
    return 1;
  }
  const Signal& signal = *outcome.signal;

  if (o.snapshot && !store_snapshot(outcome.header, signal)) return 1;

  return write_outputs(o, settings, scene, signal, project_min_db, project_max_db);
}

const cli::Registration reg{"predict", kUsage, run_predict};

}  // namespace
