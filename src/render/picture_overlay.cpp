/*
 * Holds one picture in a texture and draws it on a shared quad, either filling a box of the window
 * or placed in the scene by a matrix. The texture lives as long as the object, while upload
 * replaces its contents and records the size. A recorded width of 0 means there is nothing to
 * show, and both ways of drawing then return early.
 */
#include "render/picture_overlay.h"

#include "render/gl_state.h"
#include "render/matrix.h"

namespace korvane::render {

PictureOverlay::PictureOverlay(const ProgramTable& programs, const SharedArrays& arrays)
    : arrays_(&arrays), program_(programs.texture_replace_fade) {
  if (program_ != 0) {
    mvp_matrix_ = glGetUniformLocation(program_, "mvp_matrix");
    fade_ = glGetUniformLocation(program_, "fade");
  }
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The default minifying filter needs mipmaps; only level 0 is ever uploaded, so the texture
  // would be incomplete with it.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
}

PictureOverlay::~PictureOverlay() {
  glDeleteTextures(1, &texture_);
}

void PictureOverlay::upload(const std::vector<unsigned char>& rgba, int width, int height) {
  // A 2 x 2 picture needs 16 bytes. Too few bytes or an empty size hides the overlay instead of
  // leaving the previous picture visible. Widening before multiplying avoids int overflow.
  if (width <= 0 || height <= 0 ||
      rgba.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    width_ = height_ = 0;
    return;
  }
  width_ = width;
  height_ = height;
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

void PictureOverlay::draw(int x, int y, int width, int height) const {
  if (program_ == 0 || width_ == 0 || width <= 0 || height <= 0) return;
  SavedState saved;
  glViewport(x, y, width, height);
  glUseProgram(program_);
  glEnable(GL_BLEND);
  // The zero and one factors leave the target's own alpha as it was.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  // The quad's corners are already at -1 and 1, so without a transform it fills the viewport set
  // above.
  const Matrix4f identity;
  glUniformMatrix4fv(mvp_matrix_, 1, GL_FALSE, identity.data());
  glUniform1f(fade_, 1.0f);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture_);
  draw_screen_quad(*arrays_);
}

void PictureOverlay::draw_in_scene(const Matrix4f& mvp, float alpha) const {
  if (program_ == 0 || width_ == 0) return;
  SavedState saved;
  glUseProgram(program_);
  glEnable(GL_BLEND);
  // Colour blended by the map's alpha; the target's alpha covers as much as the map does.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glUniformMatrix4fv(mvp_matrix_, 1, GL_FALSE, mvp.data());
  glUniform1f(fade_, alpha);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture_);
  draw_screen_quad(*arrays_);
  // Depth clears obey this mask too, so it must not stay off.
  glDepthMask(GL_TRUE);
}

void PictureOverlay::set_blocky(bool blocky) {
  // The filter belongs to the texture, so the choice survives later uploads.
  const GLint filter = blocky ? GL_NEAREST : GL_LINEAR;
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace korvane::render
