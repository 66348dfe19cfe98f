/*
 * Turns a scene and the project fields that edits change into text and back, and keeps such states
 * in an undo and redo history. The history never touches the scene itself: commit takes a finished
 * state, and undo or redo hands one out for the caller to put back. Writer and reader share the
 * format strings, so a changed format needs both argument lists changed with it. The project text
 * is read completely before the first field is stored.
 */
#include "persistence/edit_history.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "model/antenna.h"
#include "model/box.h"
#include "model/scene.h"
#include "model/scene_project.h"

namespace korvane {

bool scene_text(const Scene& scene, std::string& out) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  if (stream == nullptr) return false;
  const bool written = write_scene_stream(stream, scene);
  // With open_memstream the buffer and the size are final only once the stream is flushed or
  // closed, so the close comes before the copy. Its result counts too, because the last flush can
  // fail there.
  const bool closed = std::fclose(stream) == 0;
  if (written && closed && buffer != nullptr) out.assign(buffer, size);
  // The buffer belongs to the caller of open_memstream and is released on failure as well; `out`
  // then keeps its old content.
  std::free(buffer);
  return written && closed;
}

SceneReadResult restore_scene_text(Scene& scene, const std::string& text) {
  // Counting down keeps the indexes still to be visited valid when a deletion moves later objects
  // forward. For an empty scene the test fails at once and the body never runs.
  for (size_t i = scene.size(); i-- > 0;) {
    const ObjectKind kind = scene.objects[i]->kind;
    if (kind != ObjectKind::kTransmitter && kind != ObjectKind::kReceiver)
      scene.delete_object(static_cast<uint32_t>(i));
  }
  SceneReadResult result = read_scene_memory(text.data(), text.size(), scene);
  scene.update_bounds();
  return result;
}

namespace {

constexpr const char* kProjectEditFormat =
    "floors %d %d %d %d\ntx %la %la %la %la %la %la\nrx %la %la %la %la %la %la\n";

// One access point of the network per line after the antennas: the radio fields, then the
// name's length in bytes and the name itself (names may hold any character).
constexpr const char* kAccessPointFormat = "ap %la %la %la %la %la %la %d %la %d %d %d %d %zu:";
// The first access point's own fields (its radio is the transmitter's), and the requirements.
constexpr const char* kFirstFormat = "first %d %d %d %d %zu:";
constexpr const char* kRequirementsFormat = "requirements %la %la %la %la %la\n";

void append_name(std::string& out, const std::string& name) {
  out += name;
  out += '\n';
}

// Reads "<length>:" followed by that many bytes and a newline at `at`; false when it does not.
bool read_name(const std::string& text, size_t& at, size_t length, std::string& name) {
  // The caller has already read the length, and `at` points to the name's first byte. For
  // "4:AP:1\n" that is the "A": the newline must stand 4 bytes further on, and `at` moves 5 bytes
  // to the start of the next line.
  if (at + length + 1 > text.size() || text[at + length] != '\n') return false;
  name = text.substr(at, length);
  at += length + 1;
  return true;
}

std::string network_edit_text(const Network& n) {
  // A default network gives no lines at all, and read_network_edit_text turns that empty rest back
  // into a fresh Network.
  if (n.is_default()) return {};
  std::string out;
  char line[512];
  // Only numbers pass through the fixed line buffer. The name is appended as a string, so a long
  // one cannot be cut off by the buffer's size.
  std::snprintf(line, sizeof line, kFirstFormat, static_cast<int>(n.first_channel.band),
                n.first_channel.number, n.first_channel.width_mhz, n.first_enabled ? 1 : 0,
                n.first_name.size());
  out += line;
  append_name(out, n.first_name);
  for (const AccessPoint& a : n.others) {
    std::snprintf(line, sizeof line, kAccessPointFormat, a.position.x, a.position.y, a.position.z,
                  a.orientation.x, a.orientation.y, a.orientation.z, int(a.isotropic), a.power_dbm,
                  static_cast<int>(a.channel.band), a.channel.number, a.channel.width_mhz,
                  a.enabled ? 1 : 0, a.name.size());
    out += line;
    append_name(out, a.name);
  }
  const Requirements& r = n.requirements;
  std::snprintf(line, sizeof line, kRequirementsFormat, r.primary_dbm, r.secondary_dbm, r.sinr_db,
                r.noise_dbm, r.target_share);
  out += line;
  return out;
}

// The lines network_edit_text wrote, from `at` to the end; false when they do not read.
bool read_network_edit_text(const std::string& text, size_t at, Network& n) {
  n = Network{};
  if (at == text.size()) return true;
  // Reads one record up to the first colon after `at`, which ends the name's length, as no field
  // before it holds a colon. sscanf does not count %n in its result, so the count must equal the
  // number of fields, and `used` must cover the whole head. Only a success moves `at`, to the
  // first byte of the name.
  auto next_line = [&](const char* format, auto... fields) {
    const size_t end = text.find(':', at);
    if (end == std::string::npos) return false;
    const std::string head = text.substr(at, end + 1 - at);
    int used = 0;
    const std::string with_end = std::string(format) + "%n";
    if (std::sscanf(head.c_str(), with_end.c_str(), fields..., &used) !=
            static_cast<int>(sizeof...(fields)) ||
        static_cast<size_t>(used) != head.size()) {
      return false;
    }
    at = end + 1;
    return true;
  };
  int band = 0, enabled = 0, isotropic = 0;
  size_t length = 0;
  // The band is read as an int and checked against 0 to 2 before the cast to Band. After a failure
  // `n` can be partly filled, so the caller must discard it.
  if (!next_line(kFirstFormat, &band, &n.first_channel.number, &n.first_channel.width_mhz, &enabled,
                 &length) ||
      band < 0 || band > 2 || !read_name(text, at, length, n.first_name)) {
    return false;
  }
  n.first_channel.band = static_cast<Band>(band);
  n.first_enabled = enabled != 0;
  // The first line that does not start with "ap " ends the loop and has to be the requirements
  // line.
  while (text.compare(at, 3, "ap ") == 0) {
    AccessPoint a;
    if (!next_line(kAccessPointFormat, &a.position.x, &a.position.y, &a.position.z,
                   &a.orientation.x, &a.orientation.y, &a.orientation.z, &isotropic, &a.power_dbm,
                   &band, &a.channel.number, &a.channel.width_mhz, &enabled, &length) ||
        band < 0 || band > 2 || !read_name(text, at, length, a.name)) {
      return false;
    }
    a.isotropic = isotropic != 0 ? 1 : 0;
    a.channel.band = static_cast<Band>(band);
    a.enabled = enabled != 0;
    n.others.push_back(std::move(a));
  }
  Requirements& r = n.requirements;
  int used = 0;
  const std::string rest = text.substr(at);
  const std::string with_end = std::string(kRequirementsFormat) + "%n";
  // `used` must reach the end of the text, so anything but white space after the requirements
  // makes the read fail.
  return std::sscanf(rest.c_str(), with_end.c_str(), &r.primary_dbm, &r.secondary_dbm, &r.sinr_db,
                     &r.noise_dbm, &r.target_share, &used) == 5 &&
         static_cast<size_t>(used) == rest.size();
}

}  // namespace

std::string project_edit_text(const SceneProject& project) {
  const CalcSettings& c = project.settings;
  const auto& f = project.floor_state;
  char text[512];
  std::snprintf(text, sizeof text, kProjectEditFormat, int(f[0]), int(f[1]), int(f[2]), int(f[3]),
                c.tx_position.x, c.tx_position.y, c.tx_position.z, c.tx_orientation.x,
                c.tx_orientation.y, c.tx_orientation.z, c.rx_position.x, c.rx_position.y,
                c.rx_position.z, c.rx_orientation.x, c.rx_orientation.y, c.rx_orientation.z);
  // The network's lines follow only for a project that has a network.
  return text + network_edit_text(project.network);
}

bool restore_project_edit_text(Scene& scene, const std::string& text) {
  SceneProject* project = scene.project;
  if (project == nullptr) return false;
  int f[4];
  Vector3d tx, tx_turn, rx, rx_turn;
  int used = 0;
  const std::string format = std::string(kProjectEditFormat) + "%n";
  // %n stores how many characters were read without adding to the count of 16, and `used` is then
  // the place where the network's lines begin.
  if (std::sscanf(text.c_str(), format.c_str(), &f[0], &f[1], &f[2], &f[3], &tx.x, &tx.y, &tx.z,
                  &tx_turn.x, &tx_turn.y, &tx_turn.z, &rx.x, &rx.y, &rx.z, &rx_turn.x, &rx_turn.y,
                  &rx_turn.z, &used) != 16) {
    return false;
  }
  Network network;
  if (!read_network_edit_text(text, static_cast<size_t>(used), network)) return false;
  // The order from here on matters: the settings are stored before the antennas are told to follow
  // them, and visibility and bounds come last, when floors and objects have their restored values.
  project->network = std::move(network);
  for (size_t i = 0; i < 4; ++i) project->floor_state[i] = f[i] != 0 ? 1 : 0;
  CalcSettings& c = project->settings;
  c.tx_position = tx;
  c.tx_orientation = tx_turn;
  c.rx_position = rx;
  c.rx_orientation = rx_turn;
  for (size_t i = 0; i < scene.size(); ++i) {
    Box* box = scene.objects[i].get();
    if (box->kind == ObjectKind::kTransmitter || box->kind == ObjectKind::kReceiver)
      static_cast<Antenna*>(box)->follow_settings();
  }
  // The access points as the restored network has them (one may have been added or deleted).
  if (scene.access_point_count() > 0 || !project->network.others.empty())
    scene.sync_access_points();
  scene.update_visibility_all();
  scene.update_bounds();
  return true;
}

void EditHistory::reset(EditState state) {
  // `state` is a copy of its own, so clearing first does no harm even when the caller passed
  // current().
  clear();
  current_ = std::move(state);
  active_ = true;
}

void EditHistory::clear() {
  active_ = false;
  current_ = EditState{};
  undo_.clear();
  redo_.clear();
}

bool EditHistory::commit(EditState state) {
  // The pictures are compared by pointer, so equal bytes in another buffer count as a change.
  if (!active_ || state == current_) return false;
  // With a limit of 2, undo steps A and B and current state C, committing D makes the list A, B, C
  // and then drops A.
  undo_.push_back(std::move(current_));
  while (undo_.size() > steps_) undo_.pop_front();
  current_ = std::move(state);
  redo_.clear();
  return true;
}

const EditState* EditHistory::undo() {
  if (!can_undo()) return nullptr;
  redo_.push_back(std::move(current_));
  current_ = std::move(undo_.back());
  undo_.pop_back();
  // The pointer leads to current_, so the next commit, undo, redo or reset changes what it shows.
  return &current_;
}

const EditState* EditHistory::redo() {
  if (!can_redo()) return nullptr;
  // No trimming is needed here: commit empties the redo list, and undo and redo only move one
  // state across, so both lists together stay within the limit.
  undo_.push_back(std::move(current_));
  current_ = std::move(redo_.back());
  redo_.pop_back();
  return &current_;
}

}  // namespace korvane
