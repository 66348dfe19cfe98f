// The scene file (architecture document): reading with expat in 512-byte
// blocks through a strict state machine, and writing with the fixed line
// formats. Readers never end the program: they return the message and the
// caller decides.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace korvane {

class Scene;

struct SceneReadResult {
  enum Status { kOk, kNotFound, kMalformed };
  Status status = kOk;
  // "Error! Scene file not found: (%s)\n" or "Architecture %s at line %lu\n";
  // empty when the read succeeded.
  std::string message;
  // Walls the file gave without surfaces (an outline and openings only), tessellated by the
  // read; the message then says how many.
  int tessellated = 0;
  bool ok() const { return status == kOk; }
};

// Appends the objects of the scene file at `path` to `scene`. On a malformed
// file every object appended by this read is removed again (objects the scene
// held before, such as the antennas, stay) and the result carries the message.
SceneReadResult read_scene(const std::string& path, Scene& scene);
// The same from memory (the fuzzer, documents held in memory); `name` is not
// used for anything but messages.
// `max_parts` (0: no limit) bounds the objects and openings together: the read stops with
// "Architecture too many objects at line %lu\n" before it builds one more.
SceneReadResult read_scene_memory(const char* data, size_t size, Scene& scene,
                                  size_t max_parts = 0);

// Writes the whole scene file to `path`, atomically: a temporary file in the
// same folder is written, flushed, synced and renamed over `path`, so a failed
// write leaves the previous file as it was. On failure returns false and sets
// `*error` (when given) to "Error! Scene file cannot be opened: (%s)\n".
bool write_scene(const std::string& path, const Scene& scene, std::string* error = nullptr);
// Writes the document to an open stream (header, objects at indent 2, closing
// lines); false when an object refused to write.
bool write_scene_stream(FILE* file, const Scene& scene);

// Indentation string of `indent` tabs (at most 10; false above).
bool make_indent(int indent, char out[16]);

}  // namespace korvane
