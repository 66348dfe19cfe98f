// Wall: every building element that blocks or lets through radio waves
// (walls, slabs and ceilings, glass and panels, windows, doors). A slab of
// `dimension` (x length, y thickness, z height) with up to 128 rectangular
// openings (`Hole`s) cut through its thickness. From body and openings it
// derives its surfaces (GLU-tessellated triangles with boundary flags), its
// diffraction edges and its body boxes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "model/box.h"
#include "model/materials.h"

namespace korvane {

inline constexpr size_t kMaxHoles = 128;

class Wall;
class Scene;

// One diffraction edge in world coordinates: its two ends, and the unit
// vectors lying in the two faces that meet at it, perpendicular to the edge
// and pointing away from it into each face.
struct Edge {
  Vector3d point1, point2;
  Vector3d side1, side2;
};

// An oriented box in world coordinates. Local corners of a box X x Y x Z:
// c0 (0,0,0), c1 (X,0,0), c2 (X,0,Z), c3 (0,0,Z), c4 (0,Y,0), c5 (X,Y,0),
// c6 (X,Y,Z), c7 (0,Y,Z). Faces (0,1,2,3), (4,7,6,5), (0,4,5,1), (1,5,6,2),
// (3,2,6,7), (0,3,7,4), each with its unit outward normal.
struct BodyBox {
  std::array<Vector3d, 8> corners;
  std::array<Vector3d, 6> normals;

  static BodyBox make(const Vector3d& size, const Matrix4d& m);
  static const int kFaces[6][4];
};

// The scene's walls that have body boxes, with the world bounds of those
// boxes, in a uniform grid over the ground plan: which walls can reach a
// segment is answered from the cells the segment's bounds cover. The bounds
// are grown by more than the edge trimming margin, so a wall left out can
// neither split nor bury any part of the segment.
class WallBoxIndex {
 public:
  explicit WallBoxIndex(const Scene& scene);
  // The walls other than `self` whose grown bounds overlap [lo, hi], in scene
  // order. A bound that is not finite matches every wall.
  void near(const Vector3d& lo, const Vector3d& hi, const Wall* self,
            std::vector<const Wall*>* out) const;
  // Every wall of the index other than `self`, in scene order.
  void all(const Wall* self, std::vector<const Wall*>* out) const;

 private:
  struct Entry {
    const Wall* wall;
    Vector3d lo, hi;
  };
  std::vector<Entry> entries_;       // scene order
  std::vector<uint32_t> unbounded_;  // entries with bounds that are not finite
  std::vector<std::vector<uint32_t>> cells_;
  double x0_ = 0, y0_ = 0, cell_x_ = 1, cell_y_ = 1;
  int32_t nx_ = 0, ny_ = 0;
  mutable std::vector<uint32_t> scratch_;
};

// A rectangular opening through the full thickness of its wall. Its frame is
// T(x, 0, z) * Ry(rotation) in the wall's local frame; its body is
// [0, width] x [0, thickness] x [0, height].
class Hole {
 public:
  explicit Hole(Wall* wall = nullptr);
  Hole(const Hole& other, Wall* wall);

  void update_transform();
  void update_bounds2();
  void move_by(double dx, double dz);
  void rotate_by(double angle);
  void resize_by(double dw, double dh, bool keep_far_corner);
  uint32_t fingerprint() const;
  bool write_xml(FILE* file, int indent) const;
  void print_debug(FILE* out) const;

  // The 24 line vertices of the opening's body in its own frame (Box order).
  std::vector<float> box_lines_local() const;
  // The same under the wall's transform * this transform.
  size_t box_lines_world(float** cursor) const;
  // The 12 triangles (36 vertices, 3 floats each) of the body in its own frame;
  // the second variant lists the same triangles in another vertex order.
  std::vector<float> box_triangles() const;
  std::vector<float> box_triangles_reversed() const;
  // Bounds of the body's eight corners under wall transform * hole transform.
  void world_bounds(Vector3d* min, Vector3d* max) const;
  // Gaps between the opening's rectangle and the wall outline (selection labels).
  void opening_clearance(int32_t view, double out[4]) const;

  double thickness() const;

  ObjectKind kind = ObjectKind::kHole;
  double bounds2_min[2] = {0, 0};
  double bounds2_max[2] = {1, 1};
  Wall* wall = nullptr;
  double dimension[2] = {1, 1};
  double rotation = 0;
  double translation[2] = {0, 0};
  Matrix4d transform{};
};

class Wall : public Box {
 public:
  explicit Wall(Scene* scene = nullptr);
  Wall(const Wall& other);
  ~Wall() override;

  bool write_xml(FILE* file, int indent) const override;
  std::vector<float> outline_lines_local() const override;
  size_t outline_lines_world(float** cursor) const override;
  size_t box_lines_world(float** cursor) const override;
  size_t triangles_world(float** cursor) const override;
  size_t obstacle_triangles_world(float** cursor) const override;
  std::vector<float> triangles_local() const override;
  std::vector<float> triangles_local_lit() const override;
  std::vector<float> triangles_local_textured(const TextureLookup& textures) const override;
  uint32_t fingerprint() const override;
  void resize_by(double dx, double dy, double dz, bool keep_far_corner) override;
  bool normalize_orientation() override;
  size_t triangle_materials(int32_t** cursor) const override;
  size_t triangle_floor_flags(int32_t** cursor) const override;
  size_t triangle_thicknesses(double** cursor) const override;
  void tessellate() override;
  void print_debug(FILE* out) const override;
  void build_edges() override;
  // Splits the edges where they enter other walls and drops the parts buried
  // in them. Only walls whose body boxes come near an edge are visited (an
  // index of the scene's walls built for this call); trim_edges(index) uses an
  // index built once for the whole scene, and trim_edges_exhaustive() visits
  // every wall of the scene; all three give the same edges.
  void trim_edges() override;
  void trim_edges(const WallBoxIndex& index);
  void trim_edges_exhaustive();
  void keep_single_edge(int32_t index, int32_t* base) override;
  void clear_edges() override;
  size_t export_edges(float** points, float** sides) const override;

  // triangles_local_textured restricted to surface 1 (the back face).
  std::vector<float> triangles_surface1_textured(const TextureLookup& textures) const;

  // Opening operations; each re-tessellates the wall.
  uint32_t add_hole();
  uint32_t add_hole_copy(const Hole& hole);
  void move_hole(uint32_t index, double dx, double dz);
  void rotate_hole(uint32_t index, double angle);
  void resize_hole(uint32_t index, double dw, double dh, bool keep_far_corner);
  void delete_hole(uint32_t index);
  Hole* opening_at(uint32_t index) const;

  // Sets `material` and the transparency that follows from it.
  void set_material(int32_t code);
  // Whether the engines see this wall as an obstacle (subtype 0 or metal).
  bool is_obstacle() const { return subtype == kSubtypeWall || material == 600; }
  size_t surface_count() const { return surface_first.size(); }
  size_t triangle_count() const { return points.size() / 3; }

  // One boundary edge P -> Q of the front face, with its outward side normal.
  struct BoundaryEdge {
    Vector3d p, q, n;
  };
  std::vector<BoundaryEdge> boundary_edges() const;

  int32_t material = 0;
  int32_t texture = 0;
  double tex_height = 1.0;
  int32_t separating_floors = 0;
  std::vector<std::unique_ptr<Hole>> holes;
  std::vector<Vector3d> points;
  std::vector<int32_t> edge_flags;
  std::vector<int32_t> surface_first, surface_end;
  std::vector<BodyBox> body_boxes;
  std::vector<Edge> edges;

 private:
  bool points_are_triangles(size_t count) const;
  void textured_range(size_t first, size_t end, const TextureLookup& textures,
                      std::vector<float>* out) const;
};

}  // namespace korvane
