#include "render/skybox.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "render/gl_state.h"
#include "render/texture.h"

namespace korvane::render {

Skybox::~Skybox() {
  destroy();
}

Matrix4f Skybox::sky_matrix(const ViewMatrices& camera) {
  // The sky is infinitely far: the view's turn without its translation, and the cube shrunk
  // to lie inside the far plane, which a perspective projection gives as (2,3) / ((2,2) + 1).
  Matrix4f turn = camera.view;
  turn.at(0, 3) = turn.at(1, 3) = turn.at(2, 3) = 0.0f;
  const Matrix4f& p = camera.projection;
  float fit = 1.0f;
  if (p.at(3, 2) != 0.0f && p.at(2, 2) + 1.0f != 0.0f) {
    const float far_plane = p.at(2, 3) / (p.at(2, 2) + 1.0f);
    if (far_plane > 0.0f) fit = std::min(1.0f, 0.5f * far_plane / (kExtent * std::sqrt(3.0f)));
  }
  return scale(multiply(camera.projection, turn), Vector3f{fit, fit, fit});
}

void Skybox::make(const ProgramTable& programs, const std::string& resources_folder,
                  AnimationCount& animations) {
  destroy();
  animations_ = &animations;
  program_ = programs.cubemap_replace;
  if (program_ != 0) {
    mvp_matrix_ = glGetUniformLocation(program_, "mvp_matrix");
    alpha_location_ = glGetUniformLocation(program_, "alpha");
    veil_location_ = glGetUniformLocation(program_, "veil");
  }
  // Seen from inside at a constant distance the faces are never at a grazing angle, so the
  // cube map gets no anisotropic filtering: on a software renderer that filtering multiplies
  // the cost of the sky for no visible change.
  cube_map_ = load_cube_texture(
      resources_folder,
      {"pos_x.png", "neg_x.png", "pos_y.png", "neg_y.png", "pos_z.png", "neg_z.png"}, 0.0f);
  // A face of 256 texels spans a quarter turn; under the camera's 28-degree field even the
  // lowest window (384 pixels) shows each texel over about six pixels, so the sky is always
  // magnified and its mipmaps are never read. Without a mipmapped minification filter a
  // software renderer also skips the level computation per pixel, about a quarter of the
  // sky's cost, for the same picture.
  if (cube_map_ != 0) {
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube_map_);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  }

  // Six faces, two triangles each, counter-clockwise seen from outside the cube.
  static const int kFaces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                                   {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
  std::array<float, 36 * 3> vertices{};
  size_t at = 0;
  for (const auto& face : kFaces) {
    for (int corner : {face[0], face[1], face[2], face[0], face[2], face[3]}) {
      vertices[at++] = (corner & 1) != 0 ? kExtent : -kExtent;
      vertices[at++] = (corner & 2) != 0 ? kExtent : -kExtent;
      vertices[at++] = (corner & 4) != 0 ? kExtent : -kExtent;
    }
  }
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(1, &vbo_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices.data(), GL_STATIC_DRAW);
  glVertexAttribPointer(gpu::kAttributeVertex, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeVertex);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  alpha_ = 1.0f;
  fade_frames_ = 0;
}

void Skybox::show(bool on, double frame_time_ms) {
  if (frame_time_ms <= 0) frame_time_ms = 1;
  if (fade_frames_ == 0 && animations_ != nullptr) animations_->start();
  fading_in_ = on;
  fade_frames_ = std::max(1, static_cast<int>(std::floor(kFadeMilliseconds / frame_time_ms * 1.1)));
}

void Skybox::draw(const ViewMatrices& camera, double frame_time_ms, float veil) {
  if (fade_frames_ > 0) {
    const auto step = static_cast<float>(frame_time_ms / kFadeMilliseconds);
    alpha_ = fading_in_ ? std::min(1.0f, alpha_ + step) : std::max(0.0f, alpha_ - step);
    if (--fade_frames_ == 0) {
      // The frame count was taken from the frame time when the fade began; frames that came
      // faster since leave the last steps short: the fade ends where it was going all the same.
      alpha_ = fading_in_ ? 1.0f : 0.0f;
      if (animations_ != nullptr) animations_->stop();
    }
  }
  if (program_ == 0 || vao_ == 0 || alpha_ <= 0.0f) return;
  SavedState saved;
  glUseProgram(program_);
  const Matrix4f mvp = sky_matrix(camera);
  glUniformMatrix4fv(mvp_matrix_, 1, GL_FALSE, mvp.data());
  glUniform1f(alpha_location_, alpha_);
  glUniform1f(veil_location_, veil);
  // On the far plane, tested but not written: drawn first it fills the frame, drawn after the
  // opaque scene only the pixels the scene left uncovered (the cheaper order). Depth clamping
  // keeps the cube from being cut by the near or far plane.
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_DEPTH_CLAMP);
  glDepthMask(GL_FALSE);
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CW);
  // Blended over the black clear colour only while fading.
  if (alpha_ < 1.0f) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_CUBE_MAP, cube_map_);
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLES, 0, 36);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  glDisable(GL_DEPTH_CLAMP);
}

void Skybox::destroy() {
  if (fade_frames_ > 0 && animations_ != nullptr) animations_->stop();
  fade_frames_ = 0;
  if (cube_map_ != 0) glDeleteTextures(1, &cube_map_);
  if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
  if (vbo_ != 0) glDeleteBuffers(1, &vbo_);
  cube_map_ = vao_ = vbo_ = 0;
}

}  // namespace korvane::render
