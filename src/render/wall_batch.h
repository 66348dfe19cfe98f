#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <vector>

namespace korvane::render {

// The lit triangles of many walls in one vertex array, so that a pass draws them in a few
// calls instead of one a wall. Every vertex carries its wall's slot (attribute "slot"); the
// per-wall matrices of a pass go into a buffer texture of RGBA float texels that the batch
// programs read by that slot.
class WallBatch {
 public:
  WallBatch() = default;
  ~WallBatch();
  WallBatch(const WallBatch&) = delete;
  WallBatch& operator=(const WallBatch&) = delete;

  // Gathers the walls' vertex buffers, slot i from `buffers[i]` with `counts[i]` vertices of
  // position (3 floats) and normal (3 floats) each; the data is copied buffer to buffer.
  void rebuild(const std::vector<GLuint>& buffers, const std::vector<GLsizei>& counts);
  void destroy();

  size_t slots() const { return firsts_.size(); }
  GLint first(size_t slot) const { return firsts_[slot]; }
  GLsizei count(size_t slot) const { return counts_[slot]; }
  // Replaces the per-wall records with `texels` (4 floats each).
  void upload_records(const std::vector<float>& texels);
  // Binds the records' buffer texture on texture unit `unit` (leaves that unit active).
  void bind_records(GLuint unit) const;
  // Draws the vertex ranges (firsts[i], counts[i]) in one call.
  void draw(const std::vector<GLint>& firsts, const std::vector<GLsizei>& counts) const;
  // GL memory held: the vertices, their slots and the records.
  size_t bytes() const;

 private:
  GLuint vao_ = 0;
  GLuint vertices_ = 0;  // position and normal, 24 bytes a vertex
  GLuint slots_ = 0;     // one int a vertex
  GLuint records_ = 0;
  GLuint records_texture_ = 0;
  std::vector<GLint> firsts_;
  std::vector<GLsizei> counts_;
  size_t vertex_count_ = 0;
  size_t record_bytes_ = 0;
};

}  // namespace korvane::render
