// Floorplan: a scanned floor-plan image laid flat in the scene as a horizontal
// rectangle (local x-z rectangle turned into the world x-y plane). It takes no
// part in any calculation, fingerprint or clearance query.
#pragma once

#include <string>

#include "model/box.h"

namespace korvane {

class Floorplan : public Box {
 public:
  explicit Floorplan(Scene* scene = nullptr);

  bool write_xml(FILE* file, int indent) const override;
  std::vector<float> outline_lines_local() const override;
  size_t outline_lines_world(float** cursor) const override;
  size_t triangles_world(float** cursor) const override;
  std::vector<float> triangles_local() const override;
  std::vector<float> triangles_local_lit() const override;
  std::vector<float> triangles_local_textured(const TextureLookup& textures) const override;
  double side_offset(const Vector3d& point, const Vector3d& direction, double minimum,
                     int32_t plane) const override;
  double distance_to(const Vector3d& point) const override;
  double clip_fraction(const Vector3d& start, const Vector3d& end,
                       const Vector3d& direction) const override;
  void update_visibility() override;
  uint32_t fingerprint() const override;
  void resize_by(double dx, double dy, double dz, bool keep_far_corner) override;

  int32_t material = -1;
};

// The picture file of the floor plan of `floor` (0..3) beside the scene file `scene_file`:
// "scene_3.xml" gives "scene_3f.png" for the first floor (a project's one picture) and
// "scene_3f2.png" to "scene_3f4.png" for floors 2 to 4.
std::string floorplan_picture_name(const std::string& scene_file, int32_t floor);

}  // namespace korvane
