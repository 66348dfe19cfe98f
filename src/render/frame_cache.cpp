/*
 * Copies a framebuffer's colour into a texture and later paints it back with a full-window quad.
 * valid_ ties the two steps together: capture clears it first and sets it only after a copy
 * without errors, and restore draws nothing unless it is set and the size matches.
 */
#include "render/frame_cache.h"

#include "render/gl_state.h"
#include "render/matrix.h"

namespace korvane::render {

FrameCache::~FrameCache() {
  destroy();
}

void FrameCache::destroy() {
  target_.destroy();
  valid_ = false;
}

bool FrameCache::capture(GLuint source, int width, int height) {
  valid_ = false;
  if (width <= 0 || height <= 0) return false;
  // Empties old errors, so that those found after the copy belong to it.
  while (glGetError() != GL_NO_ERROR) {
  }
  // Read and draw bindings are separate in GL; both are put back on the failure path and the
  // normal one.
  GLint read = 0, draw = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  if (!target_.make(width, height, {GL_RGBA8, true, GL_NONE, false})) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    while (glGetError() != GL_NO_ERROR) {
    }
    return false;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target_.framebuffer());
  const bool complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
                        glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete) {
    // Equal rectangles are required when a multisampled source is resolved.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
  bool failed = !complete;
  while (glGetError() != GL_NO_ERROR) failed = true;
  valid_ = !failed;
  return valid_;
}

bool FrameCache::restore(GLuint target, int width, int height, const ProgramTable& programs,
                         const SharedArrays& arrays) const {
  if (!valid(width, height) || programs.texture_replace == 0) return false;
  {
    // Its destructor rebinds the previous draw framebuffer at the closing brace, which is why
    // target is bound again below.
    SavedState saved;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glUseProgram(programs.texture_replace);
    const Matrix4f identity;
    glUniformMatrix4fv(glGetUniformLocation(programs.texture_replace, "mvp_matrix"), 1, GL_FALSE,
                       identity.data());
    glUniform1i(glGetUniformLocation(programs.texture_replace, "tex"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, target_.color());
    draw_screen_quad(arrays);
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  return true;
}

}  // namespace korvane::render
