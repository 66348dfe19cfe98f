/*
 * Joins the vertex buffers of many walls into one vertex array and draws chosen ranges of it with
 * a single multi-draw call. A rebuild lays the walls end to end and tags each vertex with its
 * wall's slot. The per-wall records travel separately through a buffer texture, so a pass can
 * replace them without touching the geometry. The first rebuild creates the GL objects; before
 * that, uploads and draws do nothing.
 */
#include "render/wall_batch.h"

#include "gpu/program.h"

namespace korvane::render {

WallBatch::~WallBatch() {
  destroy();
}

// Zeroed names make a second call harmless and let a later rebuild create new objects.
void WallBatch::destroy() {
  if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
  for (GLuint* b : {&vertices_, &slots_, &records_}) {
    if (*b != 0) glDeleteBuffers(1, b);
    *b = 0;
  }
  if (records_texture_ != 0) glDeleteTextures(1, &records_texture_);
  vao_ = records_texture_ = 0;
  firsts_.clear();
  counts_.clear();
  vertex_count_ = record_bytes_ = 0;
}

void WallBatch::rebuild(const std::vector<GLuint>& buffers, const std::vector<GLsizei>& counts) {
  if (vao_ == 0) {
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vertices_);
    glGenBuffers(1, &slots_);
    glGenBuffers(1, &records_);
    glGenTextures(1, &records_texture_);
  }
  // A slot is the wall's index in the lists, and its first vertex is the sum of the counts before
  // it: counts of 36, 0 and 12 give firsts 0, 36 and 36, total 48. There must be a count for every
  // buffer.
  firsts_.assign(buffers.size(), 0);
  counts_.assign(counts.begin(), counts.end());
  size_t total = 0;
  for (size_t i = 0; i < buffers.size(); ++i) {
    firsts_[i] = static_cast<GLint>(total);
    total += static_cast<size_t>(counts[i]);
  }
  vertex_count_ = total;
  constexpr size_t kVertexBytes = 6 * sizeof(float);
  std::vector<GLint> slot_of_vertex(total);
  for (size_t i = 0; i < buffers.size(); ++i) {
    const auto from = static_cast<size_t>(firsts_[i]);
    for (size_t v = 0; v < static_cast<size_t>(counts[i]); ++v) {
      slot_of_vertex[from + v] = static_cast<GLint>(i);
    }
  }
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vertices_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(total * kVertexBytes), nullptr,
               GL_STATIC_DRAW);
  glBindBuffer(GL_COPY_WRITE_BUFFER, vertices_);
  for (size_t i = 0; i < buffers.size(); ++i) {
    // An empty wall keeps its slot, so the numbers of the walls after it still match their
    // records.
    if (counts[i] <= 0) continue;
    glBindBuffer(GL_COPY_READ_BUFFER, buffers[i]);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0,
                        static_cast<GLintptr>(static_cast<size_t>(firsts_[i]) * kVertexBytes),
                        static_cast<GLsizeiptr>(static_cast<size_t>(counts[i]) * kVertexBytes));
  }
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  // An attribute pointer records the buffer bound to GL_ARRAY_BUFFER at the time of the call, so
  // the binding must change before the slot attribute is set.
  glBindBuffer(GL_ARRAY_BUFFER, vertices_);
  glVertexAttribPointer(gpu::kAttributeVertex, 3, GL_FLOAT, GL_FALSE, kVertexBytes, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeVertex);
  glVertexAttribPointer(gpu::kAttributeNormal, 3, GL_FLOAT, GL_FALSE, kVertexBytes,
                        reinterpret_cast<const void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(gpu::kAttributeNormal);
  glBindBuffer(GL_ARRAY_BUFFER, slots_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(total * sizeof(GLint)),
               slot_of_vertex.empty() ? nullptr : slot_of_vertex.data(), GL_STATIC_DRAW);
  glVertexAttribIPointer(gpu::kAttributeSlot, 1, GL_INT, 0, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeSlot);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void WallBatch::upload_records(const std::vector<float>& texels) {
  if (records_ == 0) return;
  glBindBuffer(GL_TEXTURE_BUFFER, records_);
  const size_t bytes = texels.size() * sizeof(float);
  if (bytes != record_bytes_) {
    glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(bytes), texels.data(), GL_STREAM_DRAW);
    record_bytes_ = bytes;
  } else if (bytes > 0) {
    // A fresh store each pass, so that the driver need not wait for the last pass's draws.
    glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_TEXTURE_BUFFER, 0, static_cast<GLsizeiptr>(bytes), texels.data());
  }
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

void WallBatch::bind_records(GLuint unit) const {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_BUFFER, records_texture_);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, records_);
}

// The caller selects the program and binds the records first; the vertex array stays bound
// afterwards.
void WallBatch::draw(const std::vector<GLint>& firsts, const std::vector<GLsizei>& counts) const {
  if (firsts.empty() || vao_ == 0) return;
  glBindVertexArray(vao_);
  glMultiDrawArrays(GL_TRIANGLES, firsts.data(), counts.data(),
                    static_cast<GLsizei>(firsts.size()));
}

// 28 bytes a vertex, so 48 vertices count as 1344 bytes, plus the last record upload.
size_t WallBatch::bytes() const {
  return vertex_count_ * (6 * sizeof(float) + sizeof(GLint)) + record_bytes_;
}

}  // namespace korvane::render
