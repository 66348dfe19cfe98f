// Box: the base class of every scene object (walls, doors, windows, slabs,
// the floor plan, the two antennas). A rectangular body of `dimension` in its
// local frame [0, dimension], turned by `rotation` (R = Rx * Ry * Rz) and placed
// at `translation`; `transform` = T(translation) * R.
//
// Conventions of the geometry outputs:
// - array-out operations return a std::vector (empty when there is nothing);
// - cursor operations take a pointer to a write cursor into a caller-allocated
//   array, write at *cursor and advance it, and return how many vertices (or
//   values) they wrote; with a null `cursor` they only return that count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "model/geometry.h"

namespace korvane {

class Scene;
struct SceneProject;

// Object kinds and sub-types.
enum class ObjectKind : int32_t {
  kBox = 0,
  kWall = 1,
  kHole = 2,
  kTransmitter = 3,
  kReceiver = 4,
  kFloorplan = 5,
  // A further access point of the network (the first is the transmitter).
  kAccessPoint = 6,
};
enum : int32_t {
  kSubtypeWall = 0,
  kSubtypeWindow = 1,
  kSubtypeDoor = 2,
  kSubtypeAntenna = 3,
  kSubtypeFloorplan = 4,
};

// The smallest sizes (the largest is kMaxExtent).
inline constexpr double kMinSizeMetric = 0.001;
inline constexpr double kMinSizeInches = 0.00254;

// Texture offsets of one texture of the catalogue; the lookup returns zeros for
// an id without an entry (and an empty lookup means zeros for every id).
struct TextureOffsets {
  float vert_offset = 0;
  float hor_offset = 0;
};
using TextureLookup = std::function<TextureOffsets(int32_t texture_id)>;

// Planes of the clearance query: 0 = x-y, 1 = x-z, 2 = y-z.
enum : int32_t { kPlaneXY = 0, kPlaneXZ = 1, kPlaneYZ = 2 };

// Single-precision bit pattern of q / 100000, the quantum of the fingerprints.
uint32_t fingerprint_bits(int32_t q);
// The MD5 sine-table constants K[0..9] used by the fingerprints.
extern const uint32_t kFingerprintK[10];

// Snaps a size to whole millimetres (metric) or whole tenths of an inch, after
// clamping it to [smallest size, 508 m].
double clamp_and_snap_size(double n, bool use_inches);

class Box {
 public:
  explicit Box(Scene* scene = nullptr);
  // A copy takes every field except `kind`, which the copying subclass sets.
  Box(const Box& other);
  Box& operator=(const Box&) = delete;

  // Virtual operations, in the order of their slots.
  virtual ~Box();
  virtual bool write_xml(FILE* file, int indent) const;
  virtual std::vector<float> outline_lines_local() const;
  virtual std::vector<float> box_lines_local() const;
  virtual size_t outline_lines_world(float** cursor) const;
  virtual size_t box_lines_world(float** cursor) const;
  virtual size_t triangles_world(float** cursor) const;
  virtual size_t obstacle_triangles_world(float** cursor) const;
  virtual std::vector<float> triangles_local() const;
  virtual std::vector<float> triangles_local_lit() const;
  virtual std::vector<float> triangles_local_textured(const TextureLookup& textures) const;
  virtual double side_offset(const Vector3d& point, const Vector3d& direction, double minimum,
                             int32_t plane) const;
  virtual double distance_to(const Vector3d& point) const;
  virtual double clip_fraction(const Vector3d& start, const Vector3d& end,
                               const Vector3d& direction) const;
  virtual void update_transform();
  virtual void update_bounds();
  virtual void update_visibility();
  virtual uint32_t fingerprint() const;
  virtual void move_by(double dx, double dy, double dz);
  virtual void rotate_by(double angle, int32_t axis);
  virtual void resize_by(double dx, double dy, double dz, bool keep_far_corner);
  virtual bool normalize_orientation();
  virtual void set_translation(double x, double y, double z);
  virtual void set_rotation(double rx, double ry, double rz);
  virtual size_t triangle_materials(int32_t** cursor) const;
  virtual size_t triangle_floor_flags(int32_t** cursor) const;
  virtual size_t triangle_thicknesses(double** cursor) const;
  virtual void tessellate();
  virtual void print_debug(FILE* out) const;
  virtual void build_edges();
  virtual void trim_edges();
  virtual void keep_single_edge(int32_t index, int32_t* base);
  virtual void clear_edges();
  virtual size_t export_edges(float** points, float** sides) const;
  virtual void explode(double factor);

  // The project this object's scene belongs to, or null.
  SceneProject* project() const;
  bool use_inches() const;
  // Whether `floor` is hidden in the project's floor_state.
  bool floor_hidden(int32_t floor) const;

  // Corner cXYZ of the body in local coordinates (X, Y, Z in {0, 1}).
  Vector3d local_corner(int x, int y, int z) const;

  ObjectKind kind = ObjectKind::kBox;
  int32_t subtype = 0;
  Vector3d bounds_min{0, 0, 0};
  Vector3d bounds_max{1, 1, 1};
  Scene* scene = nullptr;
  Vector3d dimension{1, 1, 1};
  Vector3d rotation{0, 0, 0};
  Vector3d translation{0, 0, 0};
  Matrix4d transform{};
  Vector3d explode_offset{0, 0, 0};
  int32_t floor = 0;
  bool visible = true;
  bool transparent = false;
  bool explode_valid = false;

 protected:
  // The Box resize of one axis set; returns the size change applied.
  Vector3d resize_dimension(double dx, double dy, double dz);
};

// The 24 line vertices of the 12 edges of a body of size `size`, in the order
// of box_lines_local (edges along y, along z, along x).
std::vector<Vector3d> box_line_corners(const Vector3d& size);

// side_offset over explicit corner points (the Box uses its bounds rectangle,
// an antenna its position).
double side_offset_of_points(const Vector3d* corners, int count, const Vector3d& point,
                             const Vector3d& direction, double minimum, int32_t plane);

// Writes `count` points of `pts` transformed by `m` as floats at the cursor.
size_t write_points(float** cursor, const Matrix4d& m, const std::vector<Vector3d>& pts);

}  // namespace korvane
