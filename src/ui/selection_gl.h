// The overlay of the selected object: its outline and, by edit mode, the measuring aids with
// their clickable numbers: the free distances to the neighbours while moving, the angle while
// rotating, the two dimensions of the shown face while resizing. In identifier mode it draws
// only the numbers, each as a patch in its pick colour (0x800000 + label).
#pragma once

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/edit_mode.h"
#include "model/geometry.h"
#include "render/matrix.h"
#include "render/picking.h"
#include "render/text.h"
#include "ui/view_codes.h"

namespace korvane {
class Box;
class Scene;
class Wall;
}  // namespace korvane

namespace korvane::ui {

// What the overlay draws with and the camera it is seen through.
struct OverlayView {
  const render::ProgramTable* programs = nullptr;
  const render::SharedArrays* arrays = nullptr;
  render::TextureCache* textures = nullptr;
  render::ViewMatrices camera;
  bool use_inches = false;
};

// The colour of a dimension line and its number by the shown value: red for an overlap of at
// least 0.05, green for contact, white otherwise.
std::array<uint8_t, 3> dimension_colour(double shown_value);

// One dimension line of resize mode in the body's local frame: from, to, the direction its
// label's height runs (outwards) and which quantity (0 x, 1 y, 2 z) it measures.
struct DimensionLine {
  Vector3d from, to, offset;
  int measures = 0;
};
// The two lines of a face and corner, pushed `o` outwards from the edges that meet the corner.
std::array<DimensionLine, 2> resize_lines(int face, int edge, const Vector3d& size, double o);

// The start of clearance line k: the middle of that side of the world face's rectangle of the
// bounds [lo, hi].
Vector3d clearance_start(int world_face, int k, const Vector3d& lo, const Vector3d& hi);
// The side of clearance line k on which its number stands: +1 or -1 along the other in-plane
// axis of the world face. Beside a face at least as wide along that axis as the distance scale
// `s` (the numbers' size grows with it) every number stands on the positive side. Beside a
// narrower face the numbers turn around it, each on the side a quarter turn from its line's
// direction (first axis towards second), so that the numbers of neighbouring lines, which then
// meet near the corners, stand in different corners.
int clearance_label_side(int world_face, int k, const Vector3d& lo, const Vector3d& hi, double s);

// Whether a number label would read backwards as drawn: right to left, or top to bottom when
// it stands closer to upright (the split at 45 degrees down to the right). `along` is the direction
// its text runs and `up` the direction its digits' height runs, both as seen on the screen (x to
// the right, y up). Of a label's two faces the one facing the viewer shows, so the text reads along
// `along` when `up` is a quarter turn anticlockwise from it and along the opposite direction
// otherwise.
bool label_reads_backwards(double along_x, double along_y, double up_x, double up_y);

class BoxSelectionGL {
 public:
  BoxSelectionGL(Scene* scene, uint32_t index);
  virtual ~BoxSelectionGL();
  BoxSelectionGL(const BoxSelectionGL&) = delete;
  BoxSelectionGL& operator=(const BoxSelectionGL&) = delete;

  virtual void draw_outline(const OverlayView& view, const Matrix4d& model, float line_width);
  virtual void draw_tools(const OverlayView& view, EditMode mode, const ViewCodes& codes);
  virtual void draw(const OverlayView& view, EditMode mode, const ViewCodes& codes,
                    uint32_t opening);
  void set_identifier_mode(bool on) { identifier_mode_ = on; }
  bool identifier_mode() const { return identifier_mode_; }
  const std::array<double, 4>& clearances() const { return clearances_; }
  double angle() const { return angle_; }
  // The object changed: the outline is rebuilt before the next draw.
  void mark_dirty() { dirty_ = true; }
  uint32_t index() const { return index_; }
  const Box* object() const { return object_; }
  // The labels the last draw made (for tests): their pick identifiers.
  const std::vector<uint32_t>& label_ids() const { return label_ids_; }
  // Where those labels stand (world coordinates of their reference points).
  const std::vector<Vector3d>& label_points() const { return label_points_; }
  // What each of those labels measures: "size x|y|z" (the body's own axes), "clearance
  // +x|-x|+y|-y|+z|-z" (towards that side of the move frame) or "angle".
  const std::vector<std::string>& label_measures() const { return label_measures_; }
  // Where those labels are drawn in normalised device coordinates (x0, y0, x1, y1: the box of
  // their characters, the unit included) and the direction their text reads on the screen
  // (x, y: a unit vector, y up).
  const std::vector<std::array<double, 4>>& label_boxes() const { return label_boxes_; }
  const std::vector<std::array<double, 2>>& label_reading() const { return label_reading_; }
  // Whether each was turned half round to read forwards, and what it shows ("275.0 cm").
  const std::vector<bool>& label_turned() const { return label_turned_; }
  const std::vector<std::string>& label_texts() const { return label_texts_; }

  // The body the tools measure: local-to-world transform and size.
  virtual Matrix4d body_transform() const;
  virtual Vector3d body_size() const;

 protected:
  virtual std::vector<float> outline_local() const;
  // The clearance query of the object for a world face.
  virtual std::array<double, 4> query_clearances(int world_face) const;
  // Local-to-world frame in which move directions are taken (the world, or a wall).
  virtual Matrix4d move_frame() const { return Matrix4d::identity(); }
  // The bounds of the body in the move frame.
  virtual void move_bounds(Vector3d& lo, Vector3d& hi) const;
  virtual double shown_rotation(int face) const;

  void draw_lines(const OverlayView& view, const std::vector<float>& xyz, const Matrix4d& model,
                  const float colour[4], float line_width, GLenum mode);
  // Triangles (xyz) with texture coordinates (uv) and a picture of the texture cache.
  void draw_textured(const OverlayView& view, const std::vector<float>& xyz,
                     const std::vector<float>& uv, const Matrix4d& model, int slot);
  void draw_dimension(const OverlayView& view, const Matrix4d& model, const Vector3d& from,
                      const Vector3d& to, const Vector3d& offset, double shown, double s,
                      uint32_t id, const std::string& measures, float line_width,
                      const std::string& unit);
  void clear_labels();
  void draw_move(const OverlayView& view, const ViewCodes& codes);
  void draw_rotate(const OverlayView& view, const ViewCodes& codes);
  void draw_resize(const OverlayView& view, const ViewCodes& codes);
  // Eye-space depth of a world point.
  double eye_depth(const OverlayView& view, const Vector3d& world) const;

  Scene* scene_;
  Box* object_;
  uint32_t index_;
  bool dirty_ = true;
  bool identifier_mode_ = false;
  std::array<double, 4> clearances_{};
  double angle_ = 0;
  std::vector<float> outline_;
  GLuint vao_ = 0;
  GLuint vbo_ = 0;
  GLuint textured_vao_ = 0;
  GLuint textured_vbo_[2] = {0, 0};
  std::vector<uint32_t> label_ids_;
  std::vector<Vector3d> label_points_;
  std::vector<std::string> label_measures_;
  std::vector<std::array<double, 4>> label_boxes_;
  std::vector<std::array<double, 2>> label_reading_;
  std::vector<bool> label_turned_;
  std::vector<std::string> label_texts_;
};

class HoleSelectionGL : public BoxSelectionGL {
 public:
  HoleSelectionGL(Scene* scene, uint32_t wall, uint32_t opening);
  uint32_t opening() const { return opening_; }

  Matrix4d body_transform() const override;
  Vector3d body_size() const override;

 protected:
  std::vector<float> outline_local() const override;
  std::array<double, 4> query_clearances(int world_face) const override;
  Matrix4d move_frame() const override;
  void move_bounds(Vector3d& lo, Vector3d& hi) const override;
  double shown_rotation(int face) const override;

 private:
  uint32_t opening_;
};

class WallSelectionGL : public BoxSelectionGL {
 public:
  WallSelectionGL(Scene* scene, uint32_t index);
  void draw(const OverlayView& view, EditMode mode, const ViewCodes& codes,
            uint32_t opening) override;
  HoleSelectionGL* opening_overlay(uint32_t opening);

 private:
  std::vector<std::unique_ptr<HoleSelectionGL>> openings_;
};

class TransmitterSelectionGL : public BoxSelectionGL {
 public:
  using BoxSelectionGL::BoxSelectionGL;
  void draw(const OverlayView& view, EditMode mode, const ViewCodes& codes,
            uint32_t opening) override;
};

class ReceiverSelectionGL : public TransmitterSelectionGL {
 public:
  using TransmitterSelectionGL::TransmitterSelectionGL;
  // In resize mode the receiver grid comes first: the receiver plane covered with "mesh.png",
  // one picture per grid cell.
  void draw(const OverlayView& view, EditMode mode, const ViewCodes& codes,
            uint32_t opening) override;
};

class FloorplanSelectionGL : public BoxSelectionGL {
 public:
  using BoxSelectionGL::BoxSelectionGL;
};

// The overlay for the kind of object `index`, or null for an index outside the scene.
std::unique_ptr<BoxSelectionGL> make_selection_overlay(Scene* scene, uint32_t index);

}  // namespace korvane::ui
