// korvane-cli plan: a network of access points over one receiver grid.
//
// Each enabled access point is predicted exactly as `korvane-cli predict`
// predicts a transmitter alone (the same building, grid and calculation
// path); the received-power grids are then combined into the maps a planner
// signs off (best server, secondary, SINR, data rate, access points above the
// primary level), the requirement shares over the building's inside, and an
// automatic channel plan. Requests to the ray-tracing server go out at once,
// one per access point, so a pool of servers computes them side by side.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calculation/building_region.h"
#include "calculation/coverage.h"
#include "calculation/network.h"
#include "calculation/network_picture.h"
#include "calculation/snapshot_handover.h"
#include "command.h"
#include "model/access_points.h"
#include "persistence/projects.h"
#include "platform/atomic_file.h"
#include "predict_outputs.h"
#include "predict_remote.h"
#include "predict_run.h"
#include "progress.h"
#include "render/coverage_picture.h"

namespace {

using namespace korvane;

// Values of the plan command's options. add_plan binds the fields to the parser and run_plan reads
// them once parsing is over. Fields that stand for a setting start at 0 here, but that 0 is not a
// default to calculate with: the matching *_given pointer decides whether the field is used at
// all.
struct PlanOptions {
  cli::ModelSource source;
  std::string method = "mwm";
  double ppm = 0;
  std::string rx;
  int32_t depth = 0, resolution = 0, pixels = 0;
  int32_t subdivision = 0, random_steps = 0;
  uint32_t accumulate = 0, power_limit = 0;
  // A plain flag without a *_given partner: it can switch all_sides on over the project's setting,
  // but leaving it out does not switch it off.
  bool all_sides = false;
  std::string rtx, work_dir;
  double timeout = 300;
  // Access points come either from these texts or from aps_file, and run_plan rejects both
  // together. With neither, the project's own access points are planned.
  std::vector<std::string> ap_specs;
  std::string aps_file;
  std::vector<std::string> pictures;
  std::string csv;
  bool summary = false, json = false, auto_channels = false, snapshot = false;
  int32_t streams = 2;
  // Levels in dBm or dB, except target, which is in percent as typed; run_plan divides it by 100
  // to get the share that Requirements holds.
  double primary = 0, secondary = 0, sinr = 0, noise = 0, target = 0;
  // Owned by the parser, set by add_plan. They tell an option that was typed from one left out, so
  // that a typed value equal to the initial one still overrides the project's setting, and an
  // option left out keeps it.
  CLI::Option *ppm_given = nullptr, *depth_given = nullptr, *accumulate_given = nullptr,
              *power_limit_given = nullptr, *resolution_given = nullptr, *pixels_given = nullptr,
              *primary_given = nullptr, *secondary_given = nullptr, *sinr_given = nullptr,
              *noise_given = nullptr, *target_given = nullptr, *subdivision_given = nullptr,
              *random_steps_given = nullptr;
};

// NAME:X,Y,Z:DBM:BAND/CHANNEL[:WIDTH]; empty when it reads, else why not.
std::string parse_ap(const std::string& text, AccessPoint* ap) {
  // Splits at each colon and keeps empty parts, so the count shows whether the form is right.
  // "hall:8.2,6.3,1.4:20:2.4/1" gives four parts and the width stays 20; with ":40" behind it
  // there are five.
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    // For the last part colon is npos, and npos - start is a count larger than the text has left,
    // so substr takes all the rest.
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 4 && parts.size() != 5) {
    return "NAME:X,Y,Z:DBM:BAND/CHANNEL[:WIDTH] expected";
  }
  ap->name = parts[0];
  if (ap->name.empty()) return "the access point needs a name";
  if (!cli::parse_vector(parts[1], &ap->position)) return "three numbers X,Y,Z expected";
  if (!within_extent(ap->position)) {
    return "outside the model's extent (every coordinate within 508 m)";
  }
  if (!cli::parse_double(parts[2], &ap->power_dbm) || ap->power_dbm < -30 || ap->power_dbm > 60) {
    return "the power is dBm from -30 to 60";
  }
  // "5/36" splits into band "5" and number 36. The number is read as a double so that 36.5 can be
  // told apart and refused; the limit of 1000 keeps the cast to int32_t below in range, while the
  // real channel limits are left to channel_problem.
  const size_t slash = parts[3].find('/');
  double number = 0;
  if (slash == std::string::npos || !parse_band(parts[3].substr(0, slash), &ap->channel.band) ||
      !cli::parse_double(parts[3].substr(slash + 1), &number) || number != std::floor(number) ||
      std::abs(number) > 1000) {
    return "BAND/CHANNEL expected: 2.4/1 to 2.4/13, 5/36 to 5/165, 6/1 to 6/233";
  }
  ap->channel.number = static_cast<int32_t>(number);
  ap->channel.width_mhz = 20;
  if (parts.size() == 5) {
    double width = 0;
    if (!cli::parse_double(parts[4], &width) || width != std::floor(width) || width > 1000 ||
        width < 0) {
      return "the width is 20, 40, 80 or 160 (MHz)";
    }
    ap->channel.width_mhz = static_cast<int32_t>(width);
  }
  // Band, number and width are judged together here, since a channel that exists at 20 MHz need
  // not exist at a larger width. An empty text means no problem, which is this function's own
  // convention as well.
  return channel_problem(ap->channel);
}

// The access points and requirements of a JSON file:
//   {"access_points": [{"name": "hall", "position": [8.2, 6.3, 1.4], "power_dbm": 20,
//                       "band": "2.4", "channel": 1, "width": 20, "orientation": [0, 0, 0],
//                       "isotropic": false, "enabled": true}, ...],
//    "requirements": {"primary_dbm": -67, "secondary_dbm": -75, "sinr_db": 25,
//                     "noise_dbm": -95, "target_share": 0.95}}
// or the array alone. Empty when it reads, else why not.
std::string read_aps_file(const std::string& path, std::vector<AccessPoint>* aps,
                          Requirements* req) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path + ": " + std::strerror(errno);
  // The false turns exceptions off: text that is not JSON comes back as a discarded value, which
  // the next line reports as an ordinary input error.
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded()) return path + " is not JSON";
  // Points into doc, either at the whole document or at its "access_points" member, so that the
  // loop below serves both forms. doc lives until the function returns, which keeps the pointer
  // valid.
  const nlohmann::json* list = &doc;
  if (doc.is_object()) {
    if (!doc.contains("access_points")) return path + " has no \"access_points\"";
    list = &doc["access_points"];
    if (doc.contains("requirements")) {
      const nlohmann::json& r = doc["requirements"];
      if (!r.is_object()) return path + ": \"requirements\" is not an object";
      // Reads an optional number. A missing key counts as success and leaves the requirement as
      // the caller filled it; a value of another type or one that is not finite gives false.
      auto number = [&](const char* key, double* out) {
        if (!r.contains(key)) return true;
        if (!r[key].is_number()) return false;
        *out = r[key].get<double>();
        return std::isfinite(*out);
      };
      // The keys override single requirements, so a file may name just "sinr_db" and keep the
      // other four. target_share is a fraction here (0.95), unlike the --target option, which
      // takes percent.
      if (!number("primary_dbm", &req->primary_dbm) ||
          !number("secondary_dbm", &req->secondary_dbm) || !number("sinr_db", &req->sinr_db) ||
          !number("noise_dbm", &req->noise_dbm) || !number("target_share", &req->target_share)) {
        return path + ": a requirement is not a number";
      }
    }
  }
  if (!list->is_array()) return path + ": the access points are not a list";
  // Raised before use, so messages count access points from 1: a fault in the first list entry
  // reads "access point 1".
  size_t index = 0;
  for (const nlohmann::json& a : *list) {
    ++index;
    const std::string where = path + ": access point " + std::to_string(index) + ": ";
    if (!a.is_object()) return where + "not an object";
    AccessPoint ap;
    // Reads an optional vector of exactly three finite numbers. A missing key is a success that
    // leaves the target alone, which suits "orientation"; a required key has to be tested with
    // contains() first, as "position" is below. On failure the target may be partly written, which
    // does no harm because the caller then gives up the whole file.
    auto vector = [&](const char* key, Vector3d* out) {
      if (!a.contains(key)) return true;
      const nlohmann::json& v = a[key];
      if (!v.is_array() || v.size() != 3) return false;
      for (int k = 0; k < 3; ++k) {
        if (!v[static_cast<size_t>(k)].is_number()) return false;
        (*out)[k] = v[static_cast<size_t>(k)].get<double>();
        if (!std::isfinite((*out)[k])) return false;
      }
      return true;
    };
    if (!a.contains("name") || !a["name"].is_string()) return where + "\"name\" is missing";
    ap.name = a["name"].get<std::string>();
    if (ap.name.empty()) return where + "the name is empty";
    if (!a.contains("position") || !vector("position", &ap.position)) {
      return where + "\"position\" must be three numbers";
    }
    if (!within_extent(ap.position)) return where + "outside the model's extent";
    if (!vector("orientation", &ap.orientation)) {
      return where + "\"orientation\" must be three numbers";
    }
    if (!a.contains("power_dbm") || !a["power_dbm"].is_number()) {
      return where + "\"power_dbm\" is missing";
    }
    ap.power_dbm = a["power_dbm"].get<double>();
    // Written as a negated range so that a value which compares false with everything, as NaN
    // does, would be refused too.
    if (!(ap.power_dbm >= -30 && ap.power_dbm <= 60)) return where + "the power is -30 to 60 dBm";
    // A band must be a JSON string. A number such as 5 is treated like a missing band, and the
    // error text then shows the three quoted forms.
    const std::string band =
        a.contains("band") && a["band"].is_string() ? a["band"].get<std::string>() : "";
    if (!parse_band(band, &ap.channel.band)) return where + "\"band\" is \"2.4\", \"5\" or \"6\"";
    if (!a.contains("channel") || !a["channel"].is_number_integer()) {
      return where + "\"channel\" is missing";
    }
    // Channel and width are read as 64-bit integers and limited to 1000 before they are narrowed
    // to int32_t. Without that step a huge number could wrap into one that looks like a real
    // channel.
    const int64_t channel = a["channel"].get<int64_t>();
    int64_t width = 20;
    if (a.contains("width")) {
      if (!a["width"].is_number_integer()) return where + "\"width\" is 20, 40, 80 or 160";
      width = a["width"].get<int64_t>();
    }
    if (std::abs(channel) > 1000 || width < 0 || width > 1000) return where + "no such channel";
    ap.channel.number = static_cast<int32_t>(channel);
    ap.channel.width_mhz = static_cast<int32_t>(width);
    // The limits above only protect the casts; whether the band has this channel at this width is
    // decided here, by the same check that --ap uses.
    if (const std::string why = channel_problem(ap.channel); !why.empty()) return where + why;
    if (a.contains("isotropic")) {
      if (!a["isotropic"].is_boolean()) return where + "\"isotropic\" is true or false";
      ap.isotropic = a["isotropic"].get<bool>() ? 1 : 0;
    }
    if (a.contains("enabled")) {
      if (!a["enabled"].is_boolean()) return where + "\"enabled\" is true or false";
      ap.enabled = a["enabled"].get<bool>();
    }
    // Entries are appended as they pass, so after an error the list still holds those before the
    // faulty one. The caller must look at the returned text before it uses the list.
    aps->push_back(ap);
  }
  return {};
}

// The map kinds of --png.
const char* const kKinds[] = {"loss", "power", "best", "server", "second", "sinr", "rate", "count"};

// Option check for --png, run while the command line is parsed: empty text accepts the value. For
// "power:hall=p.png" it cuts at the first '=' and then at the colon, leaving "power". The name
// "hall" is not looked up, because the access points are not known yet. Having passed here, a text
// surely has its '=' when write_map_picture splits it.
std::string picture_check(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq + 1 == text.size()) return "KIND=OUT.png expected";
  std::string kind = text.substr(0, eq);
  const size_t colon = kind.find(':');
  if (colon != std::string::npos) kind = kind.substr(0, colon);
  for (const char* k : kKinds) {
    if (kind == k) return {};
  }
  return "KIND is loss, power, best, server, second, sinr, rate or count";
}

// Waits for several calculations at once: the progress is their mean.
class AllOf : public Calculation {
 public:
  // Keeps plain pointers and owns nothing: the calculations must outlive this object. An empty
  // list is allowed and counts as finished.
  explicit AllOf(std::vector<Calculation*> parts) : parts_(std::move(parts)) {}
  // The sum is unsigned because three parts at 100 already exceed a uint8_t. The division rounds
  // down, so 100 and 99 give 99, and 100 appears once all parts are there. An empty list gives 100
  // and avoids a division by zero.
  uint8_t progress() const override {
    unsigned sum = 0;
    for (const Calculation* c : parts_) sum += c->progress();
    return static_cast<uint8_t>(parts_.empty() ? 100 : sum / parts_.size());
  }
  bool done() const override {
    return std::all_of(parts_.begin(), parts_.end(),
                       [](const Calculation* c) { return c->done(); });
  }
  // True when all parts finished in time, false at the first one that did not.
  bool wait_for(std::chrono::milliseconds timeout) override {
    // One deadline for all parts, fixed before the loop. With a timeout of 100 ms and a first part
    // that takes 60, the second gets 40; handing the full timeout to each part would let the wait
    // grow with their number.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (Calculation* c : parts_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      // Once the deadline is past, the remaining time is negative and becomes 0, so later parts
      // are still asked whether they are done instead of being waited for.
      if (!c->wait_for(std::max(left, std::chrono::milliseconds(0)))) return false;
    }
    return true;
  }
  void abort() override {
    for (Calculation* c : parts_) c->abort();
  }

 private:
  std::vector<Calculation*> parts_;
};

// Six decimals as predict's table writes them; no signal is an empty field.
void append_number(std::string& text, double v, char end) {
  // Only the digits are left out for NaN. The separator is written either way, so a point without
  // signal keeps its columns in place.
  if (!std::isnan(v)) {
    // Large enough for any double in this form: the largest has 309 digits before the point, and a
    // sign, the point and six decimals make 317 characters. The result therefore needs no error
    // check.
    char digits[400];
    // to_chars ignores the locale, so the decimal sign stays a point and cannot clash with the
    // commas of the table.
    const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, 6);
    text.append(digits, r.ptr);
  }
  text += end;
}

// One enabled access point on its way through run_plan: its settings are made first, then signal
// comes from a snapshot or from predict_all, and power_dbm is derived from that signal. Other
// structures hold pointers to these objects and to their power_dbm, so the vector they live in
// must not be resized.
struct ComputedAp {
  AccessPoint ap;
  CalcSettings settings;
  std::unique_ptr<Signal> signal;  // its loss grid
  ResultHeader header;             // of a calculation that ran
  std::vector<double> power_dbm;   // received power per point
  bool from_snapshot = false;      // unchanged since its snapshot: not computed again
};

// The description of an access point's snapshot: its name and the engines.
std::string snapshot_description(const AccessPoint& ap, const std::string& method) {
  // This text is the key by which a snapshot is found again, for example "hall (mwm)".
  // reuse_snapshots and store_snapshots both build it here; changing the form would orphan the
  // snapshots already stored. The method name matters because mwm, image and local all share
  // Method::kLocal in the settings.
  return ap.name + " (" + method + ")";
}

// The tolerance is 1e-7 absolute for values up to 1 and relative to a above that: around 20 it is
// 2e-6. It absorbs the rounding of stored values without taking a moved access point for the old
// one.
bool near(double a, double b) {
  return std::abs(a - b) <= 1e-7 * std::max(1.0, std::abs(a));
}
bool near(const Vector3d& a, const Vector3d& b) {
  return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z);
}

// Whether a stored snapshot is the result a calculation of `want` would give:
// the same building (its fingerprint) and every setting the prediction
// depends on (the record keeps eight decimals).
bool same_prediction(const Snapshot& s, const ResultHeader& want) {
  // The transmit power is not compared, because the snapshot holds the loss and run_plan applies
  // the power afterwards: an access point whose power alone changed can use its old grid again.
  // The band and channel have no field of their own here; the wavelength is what is compared.
  return s.mac == want.mac && s.method == want.method && near(s.wavelength, want.wavelength) &&
         near(s.rx_area_dimension[0], want.rx_area_dimension[0]) &&
         near(s.rx_area_dimension[1], want.rx_area_dimension[1]) &&
         near(s.rx_area_translation, want.rx_area_translation) && s.numx == want.numx &&
         s.numy == want.numy && near(s.tx_position, want.tx_position) &&
         near(s.tx_orientation, want.tx_orientation) && near(s.rx_position, want.rx_position) &&
         near(s.rx_orientation, want.rx_orientation) && s.isotropic == want.isotropic &&
         s.depth == want.depth && s.accumulate == want.accumulate &&
         s.power_limit == want.power_limit;
}

// Takes the loss grid of each access point whose snapshot in the project is
// still its result.
void reuse_snapshots(const std::string& method, const cli::ModelInputs& in,
                     std::vector<ComputedAp*>& todo, FILE* out) {
  // Collects the access points that still need a calculation; the rest are completed here.
  std::vector<ComputedAp*> left;
  for (ComputedAp* c : todo) {
    const std::string description = snapshot_description(c->ap, method);
    const ResultHeader want = result_header_from_settings(c->settings, in.scene->fingerprint);
    // The first match wins. store_snapshots finds a newly taken snapshot at the front of the list,
    // so newer ones are met first. Description and settings must both fit: the name alone would
    // accept a result from before a wall was moved.
    const Snapshot* found = nullptr;
    for (const Snapshot& s : in.project->snapshots) {
      if (s.description == description && same_prediction(s, want)) {
        found = &s;
        break;
      }
    }
    // Any failure from here on, be it a file that cannot be opened or read, is not reported: the
    // access point simply stays in the list and is computed.
    std::string error;
    std::unique_ptr<Signal> signal;
    if (found != nullptr) {
      signal =
          Signal::create_snapshot({found->numx, found->numy, in.folder + found->file_name}, &error);
    }
    // The number of points is compared as well, since the maps index all grids with the same point
    // number and a shorter one would be read past its end.
    if (signal && signal->load_filtered_data(&error) &&
        signal->filtered.size() == static_cast<size_t>(c->settings.num)) {
      std::fprintf(out, "access point %s: unchanged since snapshot %s\n", c->ap.name.c_str(),
                   found->file_name.c_str());
      c->signal = std::move(signal);
      // Tells store_snapshots that the project already holds this result. The header stays
      // unfilled for such an access point, so it must not be used to take a snapshot.
      c->from_snapshot = true;
    } else {
      left.push_back(c);
    }
  }
  // What remains are the same pointers into the caller's vector, fewer of them. The list may now
  // be empty, which predict_all accepts.
  todo = left;
}

// Keeps each computed access point's result as a snapshot of the project, in
// place of its older one. Exit code.
int store_snapshots(const std::string& method, cli::ModelInputs& in,
                    std::vector<ComputedAp>& computed, FILE* out) {
  ProjectStore store(in.config, in.folder);
  Project& project = *in.project;
  for (ComputedAp& c : computed) {
    if (c.from_snapshot) continue;
    const std::string description = snapshot_description(c.ap, method);
    // Counts down because deleting an entry shifts those behind it: the ones still to visit lie in
    // front and keep their positions. "k-- > 0" tests before it decrements, so the unsigned index
    // ends cleanly, also for an empty list.
    for (size_t k = project.snapshots.size(); k-- > 0;) {
      if (project.snapshots[k].description == description) {
        delete_snapshot(store, project, static_cast<int32_t>(k));
      }
    }
    std::string error;
    // Needs both the signal and the header that predict_all filled in.
    if (!take_snapshot(store, project, c.header, *c.signal,
                       cli::snapshot_picture_writer(in, *c.signal), &error)) {
      std::fputs(error.c_str(), stderr);
      return cli::kExitInput;
    }
    // The new snapshot is at the front. Its description has to be set before the save below, or
    // the stored record would lack the key that reuse_snapshots searches for.
    project.snapshots.front().description = description;
    // Saved after each access point, so that a failure at a later one leaves the earlier snapshots
    // on record.
    if (!store.save()) {
      std::fputs(store.last_error.c_str(), stderr);
      return cli::kExitInput;
    }
    std::fprintf(out, "snapshot of %s: %s\n", c.ap.name.c_str(),
                 project.snapshots.front().file_name.c_str());
  }
  return cli::kExitOk;
}

// Predicts every access point: the local engines one after another, the
// server's requests all at once. Exit code.
int predict_all(const PlanOptions& o, cli::ModelInputs& in, std::vector<ComputedAp*>& todo,
                FILE* out) {
  if (in.model.settings.method == Method::kLocal) {
    for (ComputedAp* c : todo) {
      std::fprintf(out, "access point %s:\n", c->ap.name.c_str());
      const PreparedRun run = prepare_run(*in.scene, c->settings);
      // o.method picks the engine here, as the settings say no more than "local".
      if (const int rc = cli::predict_local(o.method, in, run, out, &c->signal, &c->header);
          rc != cli::kExitOk) {
        return rc;
      }
    }
    return cli::kExitOk;
  }
  // remote and prepared get their full size before the first request starts, so no element moves
  // while runs are under way. runs may grow, because it holds pointers: the RemoteRun objects
  // noted in parts stay where they are.
  std::vector<cli::RemotePredictOptions> remote(todo.size());
  std::vector<std::unique_ptr<RemoteRun>> runs;
  std::vector<PreparedRun> prepared(todo.size());
  std::vector<Calculation*> parts;
  for (size_t k = 0; k < todo.size(); ++k) {
    cli::RemotePredictOptions& r = remote[k];
    // The option's check has already parsed this address, so the result needs no test. Without
    // --rtx the host and port keep the defaults of RemotePredictOptions.
    if (!o.rtx.empty()) parse_server_address(o.rtx, &r.host, &r.port);
    // One folder per access point under a given work folder.
    if (!o.work_dir.empty()) r.work_dir = o.work_dir + "/" + std::to_string(k + 1);
    // Seconds to whole milliseconds: 300 becomes 300000. The option's lower limit of 0.001 gives
    // 1, so the cut to an integer cannot produce a limit of 0.
    r.stall_timeout = std::chrono::milliseconds(static_cast<int64_t>(o.timeout * 1000));
    r.description = in.description + " - " + todo[k]->ap.name;
    r.out = out;
    // Comes before prepare_run because it works on the settings themselves, and the prepared run
    // has to be made from what it leaves there.
    cli::ready_for_server(todo[k]->settings);
    prepared[k] = prepare_run(*in.scene, todo[k]->settings);
    runs.push_back(std::make_unique<RemoteRun>(cli::remote_run_setup(r)));
    std::string error;
    // If one request cannot start, the network cannot be combined, so the requests already sent
    // are aborted too instead of being left running.
    if (!runs.back()->start(prepared[k], *in.scene, &error)) {
      std::fprintf(stderr, "korvane-cli plan: %s", error.c_str());
      for (auto& run : runs) run->abort();
      return cli::kExitInput;
    }
    parts.push_back(runs.back().get());
  }
  std::fprintf(out, "Busy... (%zu requests)\n", runs.size());
  std::fflush(out);
  // Lets one progress display and one interrupt cover all requests. With nothing to do, as when
  // all results came from snapshots, parts is empty and counts as done at once.
  AllOf all(parts);
  if (!cli::watch_with_progress(all)) return cli::exit_code_for_interrupt();
  // A failed request does not end the loop: the outcome of the others is still collected and
  // reported. The code returned is that of the last one that failed.
  int worst = cli::kExitOk;
  for (size_t k = 0; k < todo.size(); ++k) {
    std::fprintf(out, "access point %s:\n", todo[k]->ap.name.c_str());
    const int rc = cli::remote_outcome(remote[k], *runs[k], *prepared[k].settings, &todo[k]->signal,
                                       &todo[k]->header);
    if (rc != cli::kExitOk) worst = rc;
  }
  return worst;
}

// The picture of one map kind: KIND[:NAME]=OUT.png.
bool write_map_picture(const std::string& spec, const std::vector<ComputedAp>& aps,
                       const NetworkMaps& maps, const Requirements& req,
                       const std::vector<uint8_t>& counted, const cli::ModelInputs& in,
                       std::string* error) {
  // "loss:hall=a.png" becomes kind "loss", which "hall" and path "a.png". The split is at the
  // first '=', so the path may hold more of them, and the colon is searched in the part before it,
  // so a colon in the path is no name separator.
  const size_t eq = spec.find('=');
  std::string kind = spec.substr(0, eq), which;
  const std::string path = spec.substr(eq + 1);
  if (const size_t colon = kind.find(':'); colon != std::string::npos) {
    which = kind.substr(colon + 1);
    kind = kind.substr(0, colon);
  }
  NetworkPictureInputs inputs;
  // Hands over pointers to the loss and power grids, not copies. Each access point must have its
  // signal by now; run_plan returns earlier if one is missing.
  for (const ComputedAp& c : aps) inputs.aps.push_back({c.ap, &c.signal->filtered, &c.power_dbm});
  inputs.maps = &maps;
  inputs.requirements = req;
  inputs.counted = &counted;
  inputs.grid = in.run.settings.get();
  inputs.scene = in.scene.get();
  inputs.title = in.description;
  inputs.use_inches = in.picture.use_inches;
  std::vector<double> values;
  render::CoveragePicture picture;
  // An unknown access point name can surface only here, since picture_check saw the text before
  // the access points were read. The message gets the option's text in front so that the user can
  // tell which of several --png failed.
  if (!network_picture(kind, which, inputs, &values, &picture, error)) {
    *error = "korvane-cli plan: --png " + spec + ": " + *error + "\n";
    return false;
  }
  return render::write_coverage_picture(path, picture, error);
}

// Takes a fraction, not percent: 0.953 gives "95.3%".
std::string share_text(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100 * share);
  return text;
}

// Runs the command and returns its exit code. The order matters: option conflicts are refused
// before anything is opened, the options go into the settings before the model is prepared, all
// access points are predicted before the channel plan, and the plan is applied before snapshots
// and maps are made.
int run_plan(PlanOptions& o) {
  cli::catch_interrupts();
  const cli::ModelSource& src = o.source;
  // Exactly one source is wanted. The two tests are equal in both wrong cases: with neither option
  // both are true, with both options both are false.
  if (src.scene.empty() == (src.project < 0)) {
    return cli::usage_error("plan", "give either --scene or --project");
  }
  if (src.tessellate && src.scene.empty())
    return cli::usage_error("plan", "--tessellate needs --scene");
  if (!src.user_folder.empty() && src.project < 0) {
    return cli::usage_error("plan", "--user-folder needs --project");
  }
  if (!o.ap_specs.empty() && !o.aps_file.empty()) {
    return cli::usage_error("plan", "give the access points with --ap or with --aps, not both");
  }
  if (src.project < 0 && o.ap_specs.empty() && o.aps_file.empty()) {
    return cli::usage_error("plan", "--scene needs the access points: --ap or --aps");
  }
  // The methods that run on the ray-tracing server; options that only the server understands are
  // refused for the others instead of being ignored.
  const bool remote = o.method == "rtx" || o.method == "random";
  if (!remote && (!o.rtx.empty() || !o.work_dir.empty())) {
    return cli::usage_error("plan", "--rtx and --work-dir need --method rtx or random");
  }
  if (!remote && (*o.subdivision_given || *o.random_steps_given)) {
    return cli::usage_error("plan", "--subdivision and --random-steps need --method rtx or random");
  }
  if (o.json && !o.summary) return cli::usage_error("plan", "--json needs --summary");
  if (o.snapshot && src.project < 0) return cli::usage_error("plan", "--snapshot needs --project");
  // The JSON line and the table would mix on standard output, so one of them at most may go there:
  // 1 + 1 is refused.
  if (int{o.json} + int{o.csv == "-"} > 1) {
    return cli::usage_error("plan", "only one of --json and --csv - can have standard output");
  }

  // When data goes to standard output, messages and progress lines go to standard error, so that
  // the output can be piped into another program.
  const bool data_out = o.json || o.csv == "-";
  FILE* out = data_out ? stderr : stdout;
  // Holds standard output during the calculation when data is to go there; hand_back() below
  // releases it just before the pictures and the table are written. An early return leaves that to
  // the object's end.
  cli::StandardOutputHold hold(data_out);

  cli::ModelInputs in;
  if (const int rc = cli::open_model(src, "plan", &in); rc != cli::kExitOk) return rc;
  // A reference, not a copy: what is written to base below changes the model itself, and
  // prepare_model then works from those values.
  CalcSettings& base = in.model.settings;

  // The access points: the options' or the file's; else the project's (the
  // transmitter is the first).
  std::vector<AccessPoint> aps;
  const Network& network = in.model.network;
  // Requirements are layered: the model's first, then those in the --aps file, then single options
  // such as --primary. Each layer replaces just what it names.
  Requirements req = network.requirements;
  bool from_project = false;
  if (!o.ap_specs.empty()) {
    for (const std::string& spec : o.ap_specs) {
      AccessPoint ap;
      if (const std::string why = parse_ap(spec, &ap); !why.empty()) {
        return cli::usage_error("plan", "--ap " + spec + ": " + why);
      }
      aps.push_back(ap);
    }
  } else if (!o.aps_file.empty()) {
    if (const std::string why = read_aps_file(o.aps_file, &aps, &req); !why.empty()) {
      std::fprintf(stderr, "korvane-cli plan: %s\n", why.c_str());
      return cli::kExitInput;
    }
    if (aps.empty()) {
      std::fprintf(stderr, "korvane-cli plan: %s lists no access point\n", o.aps_file.c_str());
      return cli::kExitInput;
    }
  } else {
    // Includes disabled access points, which are dropped further down. from_project matters for
    // the frequency of the first one.
    aps = network.all(base);
    from_project = true;
  }
  // Names have to be unique because they serve as table columns, select the map in "loss:NAME" and
  // identify snapshots. Disabled access points count here too.
  std::set<std::string> names;
  for (const AccessPoint& ap : aps) {
    if (!names.insert(ap.name).second) {
      return cli::usage_error("plan", "two access points are named " + ap.name);
    }
  }
  // The options come last and so win over the project and the file. The option's count is tested,
  // not its value, so that "--primary 0" works.
  if (o.primary_given->count() > 0) req.primary_dbm = o.primary;
  if (o.secondary_given->count() > 0) req.secondary_dbm = o.secondary;
  if (o.sinr_given->count() > 0) req.sinr_db = o.sinr;
  if (o.noise_given->count() > 0) req.noise_dbm = o.noise;
  if (o.target_given->count() > 0) req.target_share = o.target / 100;

  // The options predict shares; the first enabled access point stands in the
  // scene as its transmitter, so the grid is placed as predict places it.
  std::vector<AccessPoint> enabled;
  for (const AccessPoint& ap : aps) {
    if (ap.enabled) enabled.push_back(ap);
  }
  if (enabled.empty()) {
    std::fputs("korvane-cli plan: every access point is disabled\n", stderr);
    return cli::kExitInput;
  }
  Vector3d v;
  if (*o.ppm_given) base.ppm = o.ppm;
  if (cli::parse_vector(o.rx, &v)) base.rx_position = v;
  if (*o.depth_given) base.depth = o.depth;
  if (*o.accumulate_given) base.accumulate = o.accumulate;
  if (*o.power_limit_given) base.power_limit = o.power_limit;
  if (*o.resolution_given) base.resolution = o.resolution;
  if (*o.pixels_given) base.pixels = o.pixels;
  if (o.all_sides) base.all_sides = 1;
  // One option feeds both depths, as the rtx method and the random method each read their own;
  // which one matters depends on --method.
  if (*o.subdivision_given) base.icosahedron_depth = base.random_step_depth = o.subdivision;
  if (*o.random_steps_given) base.random_steps = o.random_steps;
  // mwm, image and local are one method as far as the settings go; predict_all passes the name on
  // to tell them apart.
  base.method = o.method == "rtx"      ? Method::kRtx
                : o.method == "random" ? Method::kRandom
                                       : Method::kLocal;
  // True when the first enabled access point is the project's transmitter. If the transmitter is
  // disabled, another access point leads the enabled list, the names differ and its own channel
  // must set the frequency. Names were checked to be unique, so comparing them is enough.
  const bool keep_first_frequency = from_project && enabled.front().name == aps.front().name;
  // Must come before prepare_model, which reads the settings through the model: this is what puts
  // the first enabled access point in the transmitter's place.
  base = settings_for(base, enabled.front(), keep_first_frequency);
  if (const int rc = cli::prepare_model(src, "plan", &in); rc != cli::kExitOk) return rc;
  if (!in.run) {
    std::fprintf(stderr, "korvane-cli plan: %s", in.run.error.c_str());
    return cli::kExitInput;
  }
  // The grid every map lies on: the one the calculation's preparation placed and built.
  const CalcSettings& grid = *in.run.settings;

  std::vector<ComputedAp> computed(enabled.size());
  for (size_t k = 0; k < enabled.size(); ++k) {
    computed[k].ap = enabled[k];
    // The flag holds for the first access point alone; the others take their frequency from their
    // channel.
    computed[k].settings = settings_for(base, enabled[k], k == 0 && keep_first_frequency);
  }
  std::vector<ComputedAp*> todo;
  for (ComputedAp& c : computed) todo.push_back(&c);
  if (o.snapshot) reuse_snapshots(o.method, in, todo, out);
  if (const int rc = predict_all(o, in, todo, out); rc != cli::kExitOk) return rc;
  for (ComputedAp& c : computed) {
    if (!c.signal) {
      std::fputs("korvane-cli plan: the server sent no grid\n", stderr);
      return cli::kExitServer;
    }
    c.power_dbm = received_power(c.signal->filtered, c.ap.power_dbm);
  }

  // One flag per grid point, nonzero inside the building. The same flags limit the overlaps, the
  // shares and the served counts, so these all speak of the same points.
  const std::vector<uint8_t> counted = building_region(*in.scene, grid);
  // Built anew at each call because the channels can change in between: the first call feeds the
  // channel plan, the second the final maps. The entries point to the power grids, so computed
  // must outlive them.
  auto radios = [&] {
    std::vector<ApRadio> r;
    for (const ComputedAp& c : computed) r.push_back({c.ap.channel, &c.power_dbm});
    return r;
  };

  // The channel plan from the predicted overlaps; applied with --auto-channels
  // (the access points whose channel changed are predicted again on it).
  std::vector<Channel> current;
  for (const ComputedAp& c : computed) current.push_back(c.ap.channel);
  // Two access points compete where both are strong enough to matter; the secondary level sets
  // that limit, so --secondary changes the channel plan as well as the shares.
  const auto overlap = overlap_counts(radios(), req.secondary_dbm, counted);
  const std::vector<Channel> plan = plan_channels(current, overlap);
  // Both costs use the same overlaps, measured on the channels before the change. They stay as
  // they are when the plan is applied and the access points are predicted again, so "before" and
  // "after" remain comparable.
  const double cost_before = channel_plan_cost(current, overlap);
  const double cost_after = channel_plan_cost(plan, overlap);
  if (o.auto_channels) {
    todo.clear();
    for (size_t k = 0; k < computed.size(); ++k) {
      if (computed[k].ap.channel == plan[k]) continue;
      computed[k].ap.channel = plan[k];
      computed[k].settings = settings_for(base, computed[k].ap, k == 0 && keep_first_frequency);
      // The result at hand belongs to the old channel. Without this reset store_snapshots would
      // take the new result for one already stored and skip it; reuse_snapshots below may set the
      // flag again if it finds a fitting snapshot.
      computed[k].from_snapshot = false;
      todo.push_back(&computed[k]);
    }
    if (o.snapshot) reuse_snapshots(o.method, in, todo, out);
    if (!todo.empty()) {
      std::fprintf(out, "channel plan applied: %zu access points on new channels\n", todo.size());
      if (const int rc = predict_all(o, in, todo, out); rc != cli::kExitOk) return rc;
      for (ComputedAp* c : todo) {
        if (!c->signal) return cli::kExitServer;
        // The powers seen by the maps come from this second pass; skipping it would combine the
        // new channels with the old losses.
        c->power_dbm = received_power(c->signal->filtered, c->ap.power_dbm);
      }
    }
  }

  // Placed after the channel plan so that the one snapshot kept for a name and method shows the
  // final channel. A failure here ends the command before pictures or tables are written.
  if (o.snapshot) {
    if (const int rc = store_snapshots(o.method, in, computed, out); rc != cli::kExitOk) return rc;
  }

  // Combines the final channels and powers. Positions in maps.best_ap are positions in computed,
  // which is why the output below can look up names with them.
  const NetworkMaps maps = combine_network(radios(), req, o.streams);
  const RequirementShares shares = requirement_shares(maps, req, counted);

  std::fprintf(out, "grid: %d x %d\n", grid.numx, grid.numy);
  std::fprintf(out, "scene fingerprint: %u\n", in.scene->fingerprint);
  std::fflush(out);
  // From here on standard output is needed for the table or the JSON line, so the hold ends before
  // the first output is written.
  hold.hand_back();

  std::string error;
  for (const std::string& spec : o.pictures) {
    if (!write_map_picture(spec, computed, maps, req, counted, in, &error)) {
      std::fputs(error.c_str(), stderr);
      return cli::kExitInput;
    }
  }
  if (!o.csv.empty()) {
    // The columns after x,y,z follow the order of the enabled access points. For "hall" and "east"
    // the line starts x,y,z,hall_dbm,east_dbm,best_dbm. The rows below must append their fields in
    // just this order.
    std::string text = "x,y,z";
    for (const ComputedAp& c : computed) text += "," + c.ap.name + "_dbm";
    text += ",best_dbm,best_ap,second_dbm,sinr_db,rate_mbps,aps_above\n";
    for (int32_t i = 0; i < grid.num; ++i) {
      const size_t k = static_cast<size_t>(i);
      const Vector3d& p = grid.rx_area_points[k];
      append_number(text, p.x, ',');
      append_number(text, p.y, ',');
      append_number(text, p.z, ',');
      for (const ComputedAp& c : computed) append_number(text, c.power_dbm[k], ',');
      append_number(text, maps.best_dbm[k], ',');
      // A negative index means that no access point serves the point. The name is then left out
      // and the comma after it keeps the field, empty.
      if (maps.best_ap[k] >= 0) text += computed[static_cast<size_t>(maps.best_ap[k])].ap.name;
      text += ',';
      append_number(text, maps.second_dbm[k], ',');
      append_number(text, maps.sinr_db[k], ',');
      append_number(text, maps.rate_mbps[k], ',');
      text += std::to_string(maps.aps_above[k]) + "\n";
    }
    if (!write_user_output(o.csv, text)) {
      std::fprintf(stderr, "cannot write table (%s): %s\n", o.csv.c_str(), std::strerror(errno));
      return cli::kExitInput;
    }
  }
  if (o.summary) {
    // Which share each access point serves, over the counted region.
    std::vector<int64_t> serves(computed.size(), 0);
    // Counts points by their serving access point, inside the building only. Points without a
    // server add to nobody, so the shares printed from this can sum to less than 100%.
    for (size_t i = 0; i < maps.best_ap.size(); ++i) {
      if (counted[i] != 0 && maps.best_ap[i] >= 0) ++serves[static_cast<size_t>(maps.best_ap[i])];
    }
    // Describes a grid point for the JSON line. A negative index, meaning there is no such point,
    // gives null, and so do a missing signal, SINR or server, because JSON has no NaN.
    auto point = [&](int64_t index) {
      nlohmann::json j = nullptr;
      if (index < 0) return j;
      const Vector3d p = grid.grid_point(static_cast<int32_t>(index));
      const size_t k = static_cast<size_t>(index);
      j = {{"x", p.x}, {"y", p.y}, {"z", p.z}};
      j["best_dbm"] =
          std::isnan(maps.best_dbm[k]) ? nlohmann::json(nullptr) : nlohmann::json(maps.best_dbm[k]);
      j["sinr_db"] =
          std::isnan(maps.sinr_db[k]) ? nlohmann::json(nullptr) : nlohmann::json(maps.sinr_db[k]);
      j["best_ap"] = maps.best_ap[k] < 0
                         ? nlohmann::json(nullptr)
                         : nlohmann::json(computed[static_cast<size_t>(maps.best_ap[k])].ap.name);
      return j;
    };
    // Divisor of the served shares, at least 1: if no point lies inside the building the shares
    // come out as 0 and not as 0/0.
    const double c = std::max<double>(1, static_cast<double>(shares.counted));
    if (o.json) {
      nlohmann::json j;
      j["points"] = grid.num;
      j["counted"] = shares.counted;
      j["requirements"] = {{"primary_dbm", req.primary_dbm},
                           {"secondary_dbm", req.secondary_dbm},
                           {"sinr_db", req.sinr_db},
                           {"noise_dbm", req.noise_dbm},
                           {"target_share", req.target_share}};
      // A list with a single entry, since the plan covers one receiver plane; a reader should
      // still treat it as a list.
      j["floors"] = nlohmann::json::array();
      j["floors"].push_back({{"plane_z", grid.rx_area_min.z},
                             {"primary", shares.primary},
                             {"secondary", shares.secondary},
                             {"sinr", shares.sinr},
                             {"meets", shares.meets(req.target_share)}});
      // "channel" here is the one the maps were made with, while "channel_plan" further down gives
      // the proposed one. Without --auto-channels the two can differ: an access point may stand
      // here with 1 and there with 6.
      j["access_points"] = nlohmann::json::array();
      for (size_t k = 0; k < computed.size(); ++k) {
        const AccessPoint& ap = computed[k].ap;
        j["access_points"].push_back({{"name", ap.name},
                                      {"band", band_name(ap.channel.band)},
                                      {"channel", ap.channel.number},
                                      {"width", ap.channel.width_mhz},
                                      {"power_dbm", ap.power_dbm},
                                      {"serves", static_cast<double>(serves[k]) / c}});
      }
      nlohmann::json channels = nlohmann::json::array();
      for (size_t k = 0; k < computed.size(); ++k) {
        channels.push_back({{"name", computed[k].ap.name}, {"channel", plan[k].number}});
      }
      j["channel_plan"] = {{"channels", channels},
                           {"applied", o.auto_channels},
                           {"overlap_before", cost_before},
                           {"overlap_after", cost_after}};
      j["worst"] = {{"signal", point(shares.worst_signal)}, {"sinr", point(shares.worst_sinr)}};
      // dump() without an indent writes no line breaks of its own, so the result is one line, and
      // it goes to standard output while out is standard error.
      std::printf("%s\n", j.dump().c_str());
    } else {
      std::fprintf(out, "requirements over %lld points inside the building (of %d):\n",
                   static_cast<long long>(shares.counted), grid.num);
      std::fprintf(out,
                   "  floor at %.2f m: primary %.0f dBm %s, secondary %.0f dBm %s, SINR %.0f dB %s "
                   "(target %s): %s\n",
                   grid.rx_area_min.z, req.primary_dbm, share_text(shares.primary).c_str(),
                   req.secondary_dbm, share_text(shares.secondary).c_str(), req.sinr_db,
                   share_text(shares.sinr).c_str(), share_text(req.target_share).c_str(),
                   shares.meets(req.target_share) ? "met" : "not met");
      for (size_t k = 0; k < computed.size(); ++k) {
        const AccessPoint& ap = computed[k].ap;
        std::fprintf(out, "  %s: %s GHz channel %d, %d MHz, %.1f dBm, serves %s\n", ap.name.c_str(),
                     band_name(ap.channel.band), ap.channel.number, ap.channel.width_mhz,
                     ap.power_dbm, share_text(static_cast<double>(serves[k]) / c).c_str());
      }
      // Lists the plan's channels whether applied or not; the word "applied" marks the difference,
      // and the access point lines above show the channels in use.
      std::fprintf(out, "channel plan%s (co-channel overlap %.0f -> %.0f):",
                   o.auto_channels ? " applied" : "", cost_before, cost_after);
      for (size_t k = 0; k < computed.size(); ++k) {
        std::fprintf(out, " %s %s/%d", computed[k].ap.name.c_str(), band_name(plan[k].band),
                     plan[k].number);
      }
      std::fprintf(out, "\n");
      // Prints one of the worst points for the readable summary.
      auto print_point = [&](const char* what, int64_t index) {
        if (index < 0) {
          std::fprintf(out, "%s: none\n", what);
          return;
        }
        const Vector3d p = grid.grid_point(static_cast<int32_t>(index));
        const size_t k = static_cast<size_t>(index);
        // Has to come before the line with the server's name: a point without signal has no
        // serving access point whose index could be looked up.
        if (std::isnan(maps.best_dbm[k])) {
          std::fprintf(out, "%s: no signal at (%.2f, %.2f, %.2f) m\n", what, p.x, p.y, p.z);
          return;
        }
        std::fprintf(out, "%s: %.1f dBm from %s, SINR %.1f dB at (%.2f, %.2f, %.2f) m\n", what,
                     maps.best_dbm[k],
                     computed[static_cast<size_t>(maps.best_ap[k])].ap.name.c_str(),
                     maps.sinr_db[k], p.x, p.y, p.z);
      };
      print_point("weakest point", shares.worst_signal);
      print_point("worst SINR", shares.worst_sinr);
    }
    std::fflush(stdout);
    std::fflush(out);
  }
  return cli::kExitOk;
}

// Declares the options and hands the filled values to run_plan. The parser stores references to
// the fields of *o, so the object must live until parsing and the callback are over; the
// callback's copy of the shared pointer takes care of that.
void add_plan(CLI::App& app) {
  auto o = std::make_shared<PlanOptions>();
  CLI::App* c = app.add_subcommand(
      "plan",
      "Predicts a network of access points over the receiver plane and writes the maps a "
      "planner signs off: received power per access point, best server, second strongest, "
      "SINR, 802.11ax data rate and the number of access points above the primary level, with "
      "the requirement shares inside the building and a channel plan.");
  c->footer(
      "Each access point is predicted exactly as 'korvane-cli predict' predicts a transmitter "
      "alone (same grid; its column of the table is its power minus that loss). The strongest "
      "access point serves a point; SINR is its power over the other access points' power "
      "that falls into its channel (by spectral overlap, so 2.4 GHz channels 1 and 3 share half) "
      "plus the noise floor, raised 3 dB per doubling of the channel width from 20 MHz. The data "
      "rate is the 802.11ax rate (0.8 us guard interval) of the highest MCS whose SINR is met: "
      "MCS 0 to 11 need 9, 12, 14, 17, 21, 25, 26, 27, 32, 34, 37 and 39 dB (the standard's "
      "receiver sensitivities over its noise). Only points inside the building's walls count "
      "towards the requirements; the others are drawn faded.\n"
      "Exit codes: 0 done, 1 an input could not be read or an output not written, 2 bad "
      "arguments, 3 the server or the connection failed.");
  auto* inputs = "Inputs";
  c->add_option("--scene", o->source.scene,
                "The building as a scene file (XML), - for standard input.")
      ->type_name("FILE")
      ->group(inputs);
  c->add_flag("--tessellate", o->source.tessellate,
              "Re-tessellate the walls of --scene from their outlines and holes.")
      ->group(inputs);
  // The range starts at 0, which leaves negative numbers free to mean "no project given" in
  // run_plan.
  c->add_option("--project", o->source.project,
                "A project of the user folder by its position in the history, from 0: its "
                "scene, settings and access points (the transmitter is the first).")
      ->type_name("N")
      ->check(CLI::Range(int64_t{0}, int64_t{1} << 20))
      ->group(inputs);
  cli::add_user_folder_option(c, &o->source.user_folder);
  // The shared helper adds the option without returning it to this code, so it is fetched by name
  // to join the group. This has to follow the call above.
  c->get_option("--user-folder")->group(inputs);
  c->add_option("--materials", o->source.materials, "The material catalogue.")
      ->type_name("FILE")
      ->group(inputs);

  auto* network = "Access points and requirements";
  c->add_option("--ap", o->ap_specs,
                "An access point: name, position in metres, transmit power in dBm, band (2.4, 5 "
                "or 6) and channel, and the channel width in MHz (20 when left out), e.g. "
                "hall:8.2,6.3,1.4:20:2.4/1 or east:20,6,2.6:17:5/36:80. Repeat for each.")
      ->type_name("NAME:X,Y,Z:DBM:BAND/CHANNEL[:WIDTH]")
      ->group(network);
  c->add_option("--aps", o->aps_file,
                "The access points (and requirements) as JSON: {\"access_points\": [{\"name\", "
                "\"position\": [x, y, z], \"power_dbm\", \"band\", \"channel\", \"width\", "
                "\"orientation\", \"isotropic\", \"enabled\"}], \"requirements\": "
                "{\"primary_dbm\", \"secondary_dbm\", \"sinr_db\", \"noise_dbm\", "
                "\"target_share\"}}.")
      ->type_name("FILE.json")
      ->group(network);
  c->add_option("--streams", o->streams, "Spatial streams of the data rate, 1 or 2.")
      ->check(CLI::Range(1, 2))
      ->capture_default_str()
      ->group(network);
  // Defaults of the requirement options stand in their help text because the bound field holds 0,
  // which run_plan ignores when the option is not typed. capture_default_str would show that 0.
  o->primary_given =
      c->add_option("--primary", o->primary, "Primary signal requirement in dBm. Default: -67.")
          ->type_name("DBM")
          ->check(CLI::Range(-120.0, 0.0))
          ->group(network);
  o->secondary_given = c->add_option("--secondary", o->secondary,
                                     "Secondary signal requirement in dBm (roaming, voice); "
                                     "also the level of the channel plan's overlaps. Default: -75.")
                           ->type_name("DBM")
                           ->check(CLI::Range(-120.0, 0.0))
                           ->group(network);
  o->sinr_given = c->add_option("--sinr", o->sinr, "SINR requirement in dB. Default: 25.")
                      ->type_name("DB")
                      ->check(CLI::Range(-20.0, 80.0))
                      ->group(network);
  o->noise_given =
      c->add_option("--noise", o->noise, "Noise floor in dBm over 20 MHz. Default: -95.")
          ->type_name("DBM")
          ->check(CLI::Range(-130.0, -40.0))
          ->group(network);
  o->target_given = c->add_option("--target", o->target,
                                  "Share of the building that must meet each requirement, in "
                                  "percent. Default: 95.")
                        ->type_name("PERCENT")
                        ->check(CLI::Range(0.0, 100.0))
                        ->group(network);
  c->add_flag("--auto-channels", o->auto_channels,
              "Apply the channel plan: each access point moves to the channel of its band and "
              "width that least overlaps the others above the secondary level, and is "
              "predicted again on it.")
      ->group(network);

  auto* calc = "Calculation (as predict)";
  // These names are also compared in run_plan and become part of the snapshot descriptions, so a
  // new method has to be added there too.
  c->add_option("--method", o->method, "mwm, image, local, rtx or random.")
      ->check(CLI::IsMember({"mwm", "local", "image", "rtx", "random"}))
      ->capture_default_str()
      ->group(calc);
  o->ppm_given = c->add_option("--ppm", o->ppm, "Receiver points per metre, 0.1 to 100.")
                     ->type_name("N")
                     ->check(CLI::Range(0.1, 100.0))
                     ->group(calc);
  c->add_option("--rx", o->rx, "Receiver position in metres: its height is the plane's.")
      ->type_name("X,Y,Z")
      ->check(cli::position_check)
      ->group(calc);
  o->depth_given = c->add_option("--depth", o->depth, "Reflections and transmissions per path.")
                       ->type_name("N")
                       ->check(CLI::Range(0, 30))
                       ->group(calc);
  o->accumulate_given =
      c->add_option("--accumulate", o->accumulate, "Which paths add up, as predict's flags.")
          ->type_name("MASK")
          ->group(calc);
  o->power_limit_given =
      c->add_option("--power-limit", o->power_limit, "Paths above this loss are dropped.")
          ->type_name("DB")
          ->check(CLI::Range(1u, 100000u))
          ->group(calc);
  o->resolution_given =
      c->add_option("--resolution", o->resolution, "The image method's view size.")
          ->type_name("N")
          ->check(CLI::Range(1, 8192))
          ->group(calc);
  o->pixels_given = c->add_option("--pixels", o->pixels, "The image method's surface pixels.")
                        ->type_name("N")
                        ->check(CLI::Range(1, 255))
                        ->group(calc);
  c->add_flag("--all-sides", o->all_sides, "Reflect on both sides of every surface.")->group(calc);
  c->add_option("--rtx", o->rtx, "The ray-tracing server's address (HOST[:PORT]).")
      ->type_name("HOST[:PORT]")
      ->check([](const std::string& v) {
        // Parsed into throwaway strings just to report a bad address as an argument error;
        // predict_all parses the text again for real. The empty text means accepted.
        std::string h, p;
        return parse_server_address(v, &h, &p) ? "" : "not a HOST, HOST:PORT or [V6]:PORT";
      })
      ->group(calc);
  o->subdivision_given =
      c->add_option("--subdivision", o->subdivision,
                    "Subdivisions of the server's launch icosahedron (rtx) or of each random step "
                    "(random), 0 to 12.")
          ->type_name("N")
          ->check(CLI::Range(0, 12))
          ->group(calc);
  o->random_steps_given =
      c->add_option("--random-steps", o->random_steps, "Random launch steps, 1 to 65536.")
          ->type_name("N")
          ->check(CLI::Range(1, 65536))
          ->group(calc);
  c->add_option("--timeout", o->timeout, "The server's stall limit in seconds.")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.001, 1e6))
      ->group(calc);
  c->add_option("--work-dir", o->work_dir,
                "Where the requests go, one folder per access point (1, 2, ...).")
      ->type_name("DIR")
      ->group(calc);

  auto* outputs = "Outputs";
  // Repeating the option adds to the list; the pictures are written in that order, and the first
  // that fails ends the command.
  c->add_option("--png", o->pictures,
                "A map as a picture; KIND is loss or power (of the first access point, or of "
                "one with loss:NAME, power:NAME), best (best server's dBm), server (the serving "
                "access point by colour), second, sinr, rate or count. Repeat for each.")
      ->type_name("KIND=OUT.png")
      ->check(picture_check)
      ->group(outputs);
  c->add_option("--csv", o->csv,
                "The maps as a table: x,y,z, NAME_dbm per access point in the given order, "
                "then best_dbm,best_ap,second_dbm,sinr_db,rate_mbps,aps_above (no signal: an "
                "empty field); - writes it to standard output.")
      ->type_name("OUT.csv")
      ->group(outputs);
  c->add_flag("--summary", o->summary,
              "Print the requirement shares of the floor, each access point's band, channel and "
              "served share, the channel plan and the worst points.")
      ->group(outputs);
  c->add_flag("--json", o->json, "With --summary: one JSON line on standard output.")
      ->group(outputs);
  c->add_flag("--snapshot", o->snapshot,
              "Keep each access point's result as a snapshot of the project, named after it and "
              "the method (\"east (mwm)\"), in place of its older one; an access point whose "
              "snapshot matches the building's fingerprint and its settings is not computed "
              "again.")
      ->group(outputs);
  // Runs once the subcommand has been parsed and its option checks have passed. The result is
  // stored through cli::exit_code() because a callback returns nothing.
  c->callback([o] { cli::exit_code() = run_plan(*o); });
}

// Constructed during static initialisation, which is how the command is registered without a call
// from elsewhere in this file.
const cli::Registration reg{add_plan};

}  // namespace
