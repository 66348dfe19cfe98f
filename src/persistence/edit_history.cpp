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
  const bool closed = std::fclose(stream) == 0;
  if (written && closed && buffer != nullptr) out.assign(buffer, size);
  std::free(buffer);
  return written && closed;
}

SceneReadResult restore_scene_text(Scene& scene, const std::string& text) {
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

}  // namespace

std::string project_edit_text(const SceneProject& project) {
  const CalcSettings& c = project.settings;
  const auto& f = project.floor_state;
  char text[512];
  std::snprintf(text, sizeof text, kProjectEditFormat, int(f[0]), int(f[1]), int(f[2]), int(f[3]),
                c.tx_position.x, c.tx_position.y, c.tx_position.z, c.tx_orientation.x,
                c.tx_orientation.y, c.tx_orientation.z, c.rx_position.x, c.rx_position.y,
                c.rx_position.z, c.rx_orientation.x, c.rx_orientation.y, c.rx_orientation.z);
  return text;
}

bool restore_project_edit_text(Scene& scene, const std::string& text) {
  SceneProject* project = scene.project;
  if (project == nullptr) return false;
  int f[4];
  Vector3d tx, tx_turn, rx, rx_turn;
  if (std::sscanf(text.c_str(), kProjectEditFormat, &f[0], &f[1], &f[2], &f[3], &tx.x, &tx.y, &tx.z,
                  &tx_turn.x, &tx_turn.y, &tx_turn.z, &rx.x, &rx.y, &rx.z, &rx_turn.x, &rx_turn.y,
                  &rx_turn.z) != 16) {
    return false;
  }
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
  scene.update_visibility_all();
  scene.update_bounds();
  return true;
}

void EditHistory::reset(EditState state) {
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
  if (!active_ || state == current_) return false;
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
  return &current_;
}

const EditState* EditHistory::redo() {
  if (!can_redo()) return nullptr;
  undo_.push_back(std::move(current_));
  current_ = std::move(redo_.back());
  redo_.pop_back();
  return &current_;
}

}  // namespace korvane
