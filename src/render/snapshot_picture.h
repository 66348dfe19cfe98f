// The 108 x 108 picture of a snapshot: the scene and its signal map seen through a narrow
// camera, drawn off screen into a multisampled target and resolved into plain RGBA pixels.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/signal.h"
#include "model/geometry.h"
#include "model/scene.h"
#include "model/textures.h"
#include "persistence/snapshot.h"
#include "render/scene_renderer.h"
#include "render/signal_gl.h"
#include "render/text.h"

namespace korvane::render {

constexpr int kSnapshotPictureSize = 108;

// Where the picture is taken from.
struct PictureCamera {
  Vector3d eye{0, 0, 1};
  Vector3d centre{0, 0, 0};
  Vector3d up{0, 1, 0};
};

// Straight above the middle of the snapshot's rx area, far enough for the 10-degree view to
// hold the whole area, north up: the view of a picture taken without a window's camera.
PictureCamera top_view_camera(const Snapshot& snapshot);

// The window camera's eye and centre as the picture's camera: up is +z, or north when looking
// straight down.
PictureCamera picture_camera(const Vector3d& eye, const Vector3d& centre);

// The picture's matrices: a 10-degree vertical field of view, aspect 1, looking from the
// camera, with the depth range just holding the box from (rx area min x, y, scene_min_z) to
// (rx area max x, y, scene_max_z).
ViewMatrices picture_matrices(const PictureCamera& camera, const Snapshot& snapshot,
                              double scene_min_z, double scene_max_z);

// The two framebuffers of the picture, made once and kept.
class SnapshotPictureTarget {
 public:
  // Draws the picture of `map` from `camera`: clear to transparent black, the building of
  // `scene` (null: the map alone) as the signals view shows it (its dimmed editing look with the
  // fades ended, nothing selected), the map at full opacity over it, then the building's
  // transparent pass. The depth range holds the map's rx area between the lowest and highest
  // visible object. Gives the 108 x 108 RGBA pixels, bottom row first, or nothing after printing
  // why (an incomplete framebuffer). The renderer's view, selection and fades, the caller's
  // framebuffer and viewport are kept.
  std::optional<std::vector<uint8_t>> render(const PictureCamera& camera, const SignalGL& map,
                                             SceneRenderer* scene);

 private:
  PictureTarget target_;
};

// What korvane-cli needs to draw a snapshot picture without a window.
struct HeadlessPictureSources {
  std::string shader_folder;
  std::string resources_folder;  // antenna icons and slab textures
  const TextureCatalogue* catalogue = nullptr;
  // The building (null: the map alone) and where it is seen from.
  Scene* scene = nullptr;
  PictureCamera camera;
};

// The picture of a snapshot drawn in an off-screen context of its own, through the same
// drawing as the window's: the map of `filtered` with the building, written as PNG to `path`.
// False with a message when no context, program or file could be made.
bool write_headless_snapshot_picture(const std::string& path, Snapshot& snapshot,
                                     const std::vector<double>& filtered,
                                     const HeadlessPictureSources& sources, std::string* error);

}  // namespace korvane::render
