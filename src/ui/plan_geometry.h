// The plan view's geometry, without GL: the view transform between window pixels and the
// floor's x-y plane, the grid and scale bar that follow the zoom, the floor levels, the walls
// cut at the plan's height, snapping of the drawing tools, and the walls a drawn chain makes.
//
// Corner rule of drawn walls (butt joints): where a chain turns, the wall that arrives at the
// corner runs on by half the thickness of the wall that leaves it, and the wall that leaves
// starts at the arriving wall's face. An end placed on an existing wall (on its face, its centre
// line or inside its body) is cut back to where the new wall meets that wall's body. So drawn
// walls never overlap and leave no notch at a right-angled corner: each corner square belongs to
// one wall, and a straight line through it crosses one wall.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/geometry.h"

namespace korvane {
class Scene;
class Wall;
}  // namespace korvane

namespace korvane::ui {

struct Point2 {
  double x = 0, y = 0;
};
inline Point2 operator+(Point2 a, Point2 b) {
  return {a.x + b.x, a.y + b.y};
}
inline Point2 operator-(Point2 a, Point2 b) {
  return {a.x - b.x, a.y - b.y};
}
inline Point2 operator*(Point2 a, double s) {
  return {a.x * s, a.y * s};
}
double length(Point2 a);
double dot(Point2 a, Point2 b);

// Window pixels (px, py from the top left) and world metres: north (+y) up, +x right.
// x = center_x + (px - width / 2) / ppm, y = center_y - (py - height / 2) / ppm.
struct PlanTransform {
  double center_x = 0, center_y = 0;
  double ppm = 20;  // pixels per metre
  int width = 1024, height = 768;

  static constexpr double kMinPpm = 1.0;
  static constexpr double kMaxPpm = 4000.0;

  Point2 to_world(double px, double py) const;
  Point2 to_pixel(double x, double y) const;
  // Zooms by `factor` keeping the world point under pixel (px, py) where it is.
  void zoom_at(double px, double py, double factor);
  // Moves the view with a drag of (dx, dy) pixels: the picture follows the pointer.
  void pan_pixels(double dx, double dy);
  // Shows the box [lo, hi] whole, with a margin of 10 % on each side.
  void fit(Point2 lo, Point2 hi);
};

// The grid's spacing in metres: metric steps of 1, 2 and 5 times a power of ten; imperial steps
// of 1, 3 and 6 inches, 1, 2, 5, 10, 20, 50 and 100 feet. The smallest step drawn at least
// `min_pixels` apart.
double grid_step(double ppm, bool imperial, double min_pixels = 16);
// Every how many grid lines a major (darker) line is drawn.
int grid_major_every(double step, bool imperial);

// A scale bar: the longest round length not longer than `max_pixels`.
struct ScaleBar {
  double metres = 1;
  std::string label;
};
ScaleBar scale_bar(double ppm, bool imperial, double max_pixels = 160);

// A length as the units setting shows it: "3.25 m" / "45 cm" or "10' 8.5\"".
std::string format_length(double metres, bool imperial);
// The pointer's coordinates: "x 3.25 m  y 1.20 m" or in feet and inches.
std::string format_point(Point2 p, bool imperial);
// An angle in degrees, counter-clockwise from east: "90.0°".
std::string format_angle(double degrees);

// The base and height of a floor's walls: from its ordinary walls (the lowest base and the most
// common height), else one storey of `storey` metres above the floor below (the first floor at
// z = 0); height defaults to the storey.
struct FloorLevel {
  double base = 0;
  double height = 3.0;
  double storey = 3.0;
};
FloorLevel floor_level(const Scene& scene, int floor);

// Whether a wall stands upright (turned only about z), so that the plan shows its section.
bool upright(const Wall& wall);

// A wall cut at the plan's height: its body pieces between the openings the cut passes
// through (quads in world x-y, counter-clockwise), and those openings.
struct PlanOpening {
  uint32_t hole = 0;
  Point2 corners[4];  // the gap in the wall, as a quad
  Point2 hinge;       // a door's hinge side at the wall's front face
  Point2 along;       // unit direction along the wall
  Point2 across;      // unit direction through the wall (front to back)
  double width = 0;
  bool door = false;  // from the wall's base (a door), else a window
};
struct PlanSection {
  uint32_t object = 0;
  int32_t material = 0;
  int32_t subtype = 0;
  bool faint = false;          // a floor below the chosen one
  std::vector<Point2> pieces;  // 4 corners per piece
  std::vector<PlanOpening> openings;
  Point2 a, b;           // the centre line at the wall's two ends
  Point2 along, across;  // unit directions
  double length = 0, thickness = 0;
};

// The sections of the chosen floor (floor tag `floor`, and walls on no switchable floor that
// the cut meets) at `cut` metres above its base, then those of the floors below, faint. Slabs and
// ceilings are never cut (they lie flat); walls above the chosen floor are left out, and so are
// the chosen floor's panes and leaves (glass, panels, doors) that the cut passes over or under.
std::vector<PlanSection> plan_sections(const Scene& scene, int floor, double cut);

// The index of the object of `sections` (not faint) whose body holds the world point, the
// nearest within `tolerance` metres, or 0xffffff.
uint32_t section_at(const std::vector<PlanSection>& sections, Point2 p, double tolerance);
// The opening of section `s` under the point, or 0xffffff.
uint32_t opening_at(const PlanSection& s, Point2 p, double tolerance);

// The free distances of a footprint [lo, hi] (seen from above) to the nearest wall sections on
// its four sides, in the move labels' order of the top view: 0 towards -y, 1 +x, 2 +y, 3 -x.
// A wall counts on a side when its footprint runs beside that side (it overlaps the side's span)
// and its near face lies beyond the footprint's middle; a negative distance is an overlap.
// kNoDistance where no wall is. Sections of the objects in `skip`, and faint ones, are left
// out.
std::array<double, 4> plan_clearances(const std::vector<PlanSection>& sections, Point2 lo,
                                      Point2 hi, const std::vector<uint32_t>& skip);

// Snapping of a pointer position while drawing.
enum class SnapKind { kNone, kEnd, kFace, kCentre, kGrid, kAngle };
struct Snap {
  Point2 point;
  SnapKind kind = SnapKind::kNone;
};
struct SnapOptions {
  double radius = 0.25;  // metres: the pointer's snapping reach (pixels / ppm)
  double grid = 0;       // grid step in metres, 0 for none
  bool has_anchor = false;
  Point2 anchor;  // the chain's last point: angles of 0, 45, 90 ... degrees from it
  double angle_reach_degrees = 4.0;
};
// Snaps p to the nearest wall end (centre line ends and body corners) within reach; else onto
// a face or the centre line of a wall within reach; else to the angle from the anchor and the
// grid; else to the grid.
Snap snap_point(const std::vector<PlanSection>& sections, Point2 p, const SnapOptions& options);
const char* snap_name(SnapKind kind);

// A length typed while drawing: a number in centimetres (inches with `imperial`), or in metres
// when it ends in "m"; a comma may stand for the decimal point. False unless it is a positive
// number up to 508 m.
bool parse_length(const std::string& text, bool imperial, double& metres);

// A chain's point a typed length away from the anchor, in the direction of `towards`.
Point2 point_at_length(Point2 anchor, Point2 towards, double metres);

// The centre lines of the walls a drawn chain makes, after the corner rule above. `points` are
// the clicked corners; `closed` when the last click was on the first point (then the last point
// is not repeated). Existing walls are `sections` (the chosen floor's).
struct WallSegment {
  Point2 start, end;
};
std::vector<WallSegment> chain_walls(const std::vector<Point2>& points, bool closed,
                                     double thickness, const std::vector<PlanSection>& sections);

// Wall types the wall tool draws: material and thickness.
struct WallType {
  const char* name;
  int32_t material;
  double thickness;
};
const std::vector<WallType>& wall_types();

// Places `wall` (upright) along a centre line, from `base` up by `height`.
void place_wall(Wall& wall, const WallSegment& segment, double thickness, double base,
                double height);

// Opening types of the opening tool.
struct OpeningType {
  const char* name;
  double width, height, sill;
  int32_t infill_material;  // the panel or glass set into the opening
  int32_t infill_subtype;   // 1 glass, 2 panel
  double infill_thickness;
};
const std::vector<OpeningType>& opening_types();

// Adds an opening of `type` to wall `object` centred at distance `along` (metres) from the wall's
// start, kept inside the wall, and its infill (a glass or a panel filling it, on the wall's
// floor). Returns the wall's new opening index, or 0xffffff when the wall is full or too short.
uint32_t add_opening(Scene& scene, uint32_t object, const OpeningType& type, double along);

}  // namespace korvane::ui
