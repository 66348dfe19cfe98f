#include "persistence/edit_history.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "model/box.h"
#include "model/scene.h"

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
    const int32_t kind = scene.objects[i]->kind;
    if (kind != kKindTransmitter && kind != kKindReceiver)
      scene.delete_object(static_cast<uint32_t>(i));
  }
  SceneReadResult result = read_scene_memory(text.data(), text.size(), scene);
  scene.update_bounds();
  return result;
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
