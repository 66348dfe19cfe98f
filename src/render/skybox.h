#pragma once

#include <GL/glew.h>

#include <string>

#include "render/animation.h"
#include "render/program.h"
#include "render/text.h"

namespace korvane::render {

// The sky: a cube of corners at +-1000 around the scene, textured with the cube map of
// "pos_x.png" ... "neg_z.png", that fades in and out over 400 ms.
class Skybox {
 public:
  static constexpr float kExtent = 1000.0f;
  static constexpr double kFadeMilliseconds = 400.0;

  Skybox() = default;
  ~Skybox();
  Skybox(const Skybox&) = delete;
  Skybox& operator=(const Skybox&) = delete;

  // Loads the six pictures from `resources_folder` and builds the cube. Starts shown.
  void make(const ProgramTable& programs, const std::string& resources_folder,
            AnimationCount& animations);
  // Starts a fade in (true) or out (false) from the current alpha.
  void show(bool on, double frame_time_ms);
  // Draws the sky with the camera's matrices and advances a running fade by one frame. `veil`
  // darkens it by that share, as a black quad of that alpha drawn over it would.
  void draw(const ViewMatrices& camera, double frame_time_ms, float veil = 0.0f);
  void destroy();

  // The matrix the cube is drawn with: the camera's turn without its position, the cube scaled
  // to fit inside the far plane.
  static Matrix4f sky_matrix(const ViewMatrices& camera);

  float alpha() const { return alpha_; }
  bool fading() const { return fade_frames_ > 0; }
  GLuint cube_map() const { return cube_map_; }

 private:
  GLuint program_ = 0;
  GLint mvp_matrix_ = -1;
  GLint alpha_location_ = -1;
  GLint veil_location_ = -1;
  GLuint cube_map_ = 0;
  GLuint vao_ = 0;
  GLuint vbo_ = 0;
  AnimationCount* animations_ = nullptr;
  float alpha_ = 1.0f;
  bool fading_in_ = true;
  int fade_frames_ = 0;
};

}  // namespace korvane::render
