/*
 * Links the 3D scene with the flat plan. Upright walls are cut at a height into PlanSections,
 * which hold copied measures and an object index; picking, snapping, wall chains and clearances
 * work on these sections and not on the scene, so they have to be built anew after the scene
 * changes. In the other direction, chain_walls turns clicked points into centre lines, place_wall
 * writes such a line into a Wall, and add_opening cuts a hole and adds the wall that fills it. The
 * view transform, the grid steps and the length texts are independent of the scene. Model lengths
 * are in metres and model rotations in radians.
 */
#include "ui/plan_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "model/scene.h"
#include "model/wall.h"

namespace korvane::ui {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInch = 0.0254;
constexpr double kFoot = 0.3048;

// The angle reduced to (-pi, pi].
double wrap(double a) {
  while (a > kPi) a -= 2 * kPi;
  while (a <= -kPi) a += 2 * kPi;
  return a;
}

bool near_zero_angle(double a) {
  // Reducing the angle first lets a full turn of 2 pi count as zero.
  return std::fabs(wrap(a)) < 1e-6;
}

Point2 xy(const Vector3d& v) {
  return {v.x, v.y};
}

// The body rectangle of a section: corner 0 at the start's front, counter-clockwise.
void body_corners(const PlanSection& s, Point2 out[4]) {
  const Point2 h = s.across * (s.thickness / 2);
  out[0] = s.a - h;
  out[1] = s.b - h;
  out[2] = s.b + h;
  out[3] = s.a + h;
}

// Distance from p to the segment a-b, and the parameter of the nearest point (0..1).
double segment_distance(Point2 p, Point2 a, Point2 b, double* t_out) {
  const Point2 d = b - a;
  const double dd = dot(d, d);
  // A segment of no length has dd = 0; t = 0 then measures the distance to a instead of dividing
  // by zero.
  double t = dd > 0 ? dot(p - a, d) / dd : 0;
  t = std::clamp(t, 0.0, 1.0);
  if (t_out != nullptr) *t_out = t;
  return length(p - (a + d * t));
}

// Whether p lies in the body of s (enlarged by `margin`).
bool inside_body(const PlanSection& s, Point2 p, double margin) {
  const Point2 r = p - s.a;
  // u runs along the wall from its start and v across it from the centre line, so the test is the
  // same for walls at any rotation. That is why u is compared with 0 and the length, but v with
  // half the thickness on both sides.
  const double u = dot(r, s.along), v = dot(r, s.across);
  return u >= -margin && u <= s.length + margin && std::fabs(v) <= s.thickness / 2 + margin;
}

// The parameter (0..1 along a-b) where the segment from a towards b leaves the body of s when a
// lies inside it; 0 when it does not.
double exit_parameter(const PlanSection& s, Point2 a, Point2 b) {
  const Point2 d = b - a;
  const double du = dot(d, s.along), dv = dot(d, s.across);
  const Point2 r = a - s.a;
  const double u = dot(r, s.along), v = dot(r, s.across);
  // Each axis gives the share of the way at which the point reaches the side it moves towards, and
  // the smallest share is the exit. From the centre line of a 0.3 m wall, 3 m straight across
  // gives 0.15 / 3 = 0.05. Starting at 1 means that a segment ending inside the body is used up
  // whole. Point a has to be tested with inside_body first.
  double t = 1.0;
  const auto limit = [&t](double pos, double vel, double lo, double hi) {
    if (vel > 1e-12) t = std::min(t, (hi - pos) / vel);
    if (vel < -1e-12) t = std::min(t, (lo - pos) / vel);
  };
  limit(u, du, 0.0, s.length);
  limit(v, dv, -s.thickness / 2, s.thickness / 2);
  // inside_body admits points slightly outside through its margin, which makes the share slightly
  // negative; the limit keeps the point from moving backwards.
  return std::max(0.0, t);
}

}  // namespace

double length(Point2 a) {
  return std::hypot(a.x, a.y);
}
double dot(Point2 a, Point2 b) {
  return a.x * b.x + a.y * b.y;
}

// --- view transform ----------------------------------------------------------------------------

Point2 PlanTransform::to_world(double px, double py) const {
  // The window's middle shows the centre point, and y changes sign because pixel rows count
  // downwards. In a window 800 wide at 50 pixels per metre, px = 500 lies (500 - 400) / 50 = 2 m
  // right of the centre.
  return {center_x + (px - width / 2.0) / ppm, center_y - (py - height / 2.0) / ppm};
}

Point2 PlanTransform::to_pixel(double x, double y) const {
  return {(x - center_x) * ppm + width / 2.0, height / 2.0 - (y - center_y) * ppm};
}

void PlanTransform::zoom_at(double px, double py, double factor) {
  // Shifting the centre by the difference keeps the world point under the pointer in place. For a
  // pointer 100 pixels right of the middle, going from 50 to 100 pixels per metre changes its
  // offset from 2 m to 1 m, so the centre moves 1 m right. At a zoom limit both points agree and
  // nothing moves.
  const Point2 before = to_world(px, py);
  ppm = std::clamp(ppm * factor, kMinPpm, kMaxPpm);
  const Point2 after = to_world(px, py);
  center_x += before.x - after.x;
  center_y += before.y - after.y;
}

void PlanTransform::pan_pixels(double dx, double dy) {
  // The content follows the pointer: a drag to the right moves the centre left, and a drag down
  // moves it up in world y.
  center_x -= dx / ppm;
  center_y += dy / ppm;
  center_x = std::clamp(center_x, -kMaxExtent, kMaxExtent);
  center_y = std::clamp(center_y, -kMaxExtent, kMaxExtent);
}

void PlanTransform::fit(Point2 lo, Point2 hi) {
  center_x = (lo.x + hi.x) / 2;
  center_y = (lo.y + hi.y) / 2;
  // The factor leaves a border around the box, and the 0.5 m minimum keeps an empty or very narrow
  // box from dividing by zero. A 10 x 5 m box in an 800 x 600 window needs 12 x 6 m, and the
  // smaller scale, 800 / 12 = 66.7, shows both directions whole, subject to the zoom limits.
  const double w = std::max(hi.x - lo.x, 0.5) * 1.2;
  const double h = std::max(hi.y - lo.y, 0.5) * 1.2;
  ppm = std::clamp(std::min(width / w, height / h), kMinPpm, kMaxPpm);
}

// --- grid and scale bar ------------------------------------------------------------------------

namespace {

const std::vector<double>& imperial_steps() {
  // Has to stay in ascending order: grid_step takes the first step that is large enough, scale_bar
  // the last one that still fits.
  static const std::vector<double> steps = {
      kInch,      3 * kInch,  6 * kInch,   kFoot,       2 * kFoot,   5 * kFoot,   10 * kFoot,
      20 * kFoot, 50 * kFoot, 100 * kFoot, 200 * kFoot, 500 * kFoot, 1000 * kFoot};
  return steps;
}

}  // namespace

double grid_step(double ppm, bool imperial, double min_pixels) {
  if (ppm <= 0) return 1.0;
  const double smallest = min_pixels / ppm;
  if (imperial) {
    for (double s : imperial_steps())
      if (s >= smallest) return s;
    return imperial_steps().back();
  }
  // Starts at the power of ten at or below the wanted spacing and tries 1, 2 and 5 times it. For
  // 0.3 m the decade is 0.1, so 0.1 and 0.2 are too small and 0.5 is returned. For 7 m even 5
  // fails, and the next decade gives 10. The small tolerance keeps a spacing of exactly 0.2 from
  // being pushed to 0.5 by rounding.
  double decade = std::pow(10.0, std::floor(std::log10(smallest)));
  for (int i = 0; i < 4; ++i, decade *= 10) {
    for (double m : {1.0, 2.0, 5.0})
      if (m * decade >= smallest * (1 - 1e-9)) return m * decade;
  }
  return decade;
}

int grid_major_every(double step, bool imperial) {
  if (imperial) {
    // The three steps below a foot put the major lines on whole feet: 12 x 1, 4 x 3 and 2 x 6
    // inches.
    if (std::fabs(step - kInch) < 1e-9) return 12;
    if (std::fabs(step - 3 * kInch) < 1e-9) return 4;
    if (std::fabs(step - 6 * kInch) < 1e-9) return 2;
    return 5;
  }
  // The leading digit picks a count that makes major lines fall on powers of ten: 0.1 x 10, 0.2 x
  // 5 and 0.5 x 2 each give 1 m. The 1e-9 guards against a logarithm that comes out just below a
  // whole number.
  const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  return std::fabs(mantissa - 2) < 1e-6 ? 5 : (std::fabs(mantissa - 5) < 1e-6 ? 2 : 10);
}

ScaleBar scale_bar(double ppm, bool imperial, double max_pixels) {
  ScaleBar bar;
  const double longest = max_pixels / ppm;
  if (imperial) {
    // The smallest step is the fallback, so far zoomed in the bar can be longer than max_pixels.
    bar.metres = imperial_steps().front();
    for (double s : imperial_steps())
      if (s <= longest) bar.metres = s;
  } else {
    // The largest of 1, 2 and 5 times the decade that fits wins: 150 pixels at 50 pixels per metre
    // are 3 m, so 2 m is taken and 5 m is not.
    const double decade = std::pow(10.0, std::floor(std::log10(longest)));
    bar.metres = decade;
    for (double m : {2.0, 5.0})
      if (m * decade <= longest * (1 + 1e-9)) bar.metres = m * decade;
  }
  bar.label = format_length(bar.metres, imperial);
  return bar;
}

std::string format_length(double metres, bool imperial) {
  char text[64];
  if (imperial) {
    const bool negative = metres < 0;
    const double inches_total = std::fabs(metres) / kInch;
    int feet = static_cast<int>(std::floor(inches_total / 12 + 1e-9));
    double inches = inches_total - feet * 12.0;
    // From here on one decimal would be printed as 12.0 inches, so the rest is carried into the
    // feet. For example 1.828 m is 71.97 inches, 5 feet and 11.97 inches, and is written as 6'.
    if (inches > 11.95) {
      ++feet;
      inches = 0;
    }
    if (feet == 0) {
      std::snprintf(text, sizeof text, "%s%.1f\"", negative ? "-" : "", inches);
    } else if (inches < 0.05) {
      std::snprintf(text, sizeof text, "%s%d'", negative ? "-" : "", feet);
    } else {
      std::snprintf(text, sizeof text, "%s%d' %.1f\"", negative ? "-" : "", feet, inches);
    }
  } else if (std::fabs(metres) < 1.0 && std::fabs(metres) >= 0.0005) {
    // Lengths under half a millimetre do not get here but are written in metres, so 0 becomes "0
    // m". Whole centimetres lose their decimal: 0.3 gives "30 cm", 0.125 gives "12.5 cm".
    const double cm = metres * 100;
    if (std::fabs(cm - std::round(cm)) < 1e-6) {
      std::snprintf(text, sizeof text, "%.0f cm", cm);
    } else {
      std::snprintf(text, sizeof text, "%.1f cm", cm);
    }
  } else if (std::fabs(metres - std::round(metres)) < 1e-6) {
    std::snprintf(text, sizeof text, "%.0f m", metres);
  } else {
    std::snprintf(text, sizeof text, "%.2f m", metres);
  }
  return text;
}

std::string format_point(Point2 p, bool imperial) {
  if (!imperial) {
    char text[96];
    std::snprintf(text, sizeof text, "x %.2f m  y %.2f m", p.x, p.y);
    return text;
  }
  return "x " + format_length(p.x, true) + "  y " + format_length(p.y, true);
}

std::string format_angle(double degrees) {
  char text[32];
  // The two escaped bytes are the degree sign in UTF-8.
  std::snprintf(text, sizeof text, "%.1f\xc2\xb0", degrees);
  return text;
}

// --- floors and sections -----------------------------------------------------------------------

bool upright(const Wall& wall) {
  return near_zero_angle(wall.rotation.x) && near_zero_angle(wall.rotation.y);
}

namespace {

bool ordinary_upright(const Box* box) {
  if (box == nullptr || box->kind != ObjectKind::kWall) return false;
  const auto& w = static_cast<const Wall&>(*box);
  // Infills and walls with separating_floors set are left out, because their height and base say
  // nothing about where a storey starts.
  return w.subtype == kSubtypeWall && w.separating_floors == 0 && upright(w);
}

}  // namespace

FloorLevel floor_level(const Scene& scene, int floor) {
  // What each switchable floor's own walls say, then the floors without walls from below.
  struct Seen {
    bool walls = false;
    double base = 1e300;
    double height = 3.0;
  };
  Seen seen[4];
  std::map<long, int> heights[4];
  for (const auto& object : scene.objects) {
    if (!ordinary_upright(object.get()) || object->floor < 0 || object->floor > 3) continue;
    Seen& f = seen[object->floor];
    f.walls = true;
    f.base = std::min(f.base, object->bounds_min.z);
    // Counting in whole millimetres puts heights that differ only by rounding, such as 2.99999 and
    // 3.0, under the same key.
    ++heights[object->floor][std::lround(object->dimension.z * 1000)];
  }
  for (int f = 0; f < 4; ++f) {
    int best = 0;
    for (const auto& [mm, n] : heights[f]) {
      // The most frequent height wins. The map runs upwards and the comparison is strict, so on a
      // tie the lower height stays.
      if (n > best) {
        best = n;
        seen[f].height = mm / 1000.0;
      }
    }
  }
  // Built from the bottom up, because a floor without walls is stacked on the one below it and
  // takes over its height.
  FloorLevel levels[4];
  for (int f = 0; f < 4; ++f) {
    FloorLevel& l = levels[f];
    if (seen[f].walls) {
      l.base = seen[f].base;
      l.height = seen[f].height;
    } else if (f > 0) {
      l.base = levels[f - 1].base + levels[f - 1].storey;
      l.height = levels[f - 1].height;
    }
    // The storey height is taken over from below and replaced when this floor and the next both
    // have walls with bases more than 0.5 m apart. With bases at 0 and 2.8 m the storey is 2.8 m,
    // and a floor 2 without walls then starts at 5.6 m.
    if (f > 0) l.storey = levels[f - 1].storey;
    // The storey reaches up to the next floor's walls when there are any.
    if (f < 3 && seen[f + 1].walls && seen[f].walls && seen[f + 1].base > l.base + 0.5)
      l.storey = seen[f + 1].base - l.base;
  }
  return levels[std::clamp(floor, 0, 3)];
}

namespace {

PlanSection make_section(uint32_t index, const Wall& w, double cut_z, bool faint) {
  PlanSection s;
  s.object = index;
  s.material = w.material;
  s.subtype = w.subtype;
  s.faint = faint;
  const double a = w.rotation.z;
  // Unit vectors: across is along turned by 90 degrees counter-clockwise. The wall's translation
  // is the front corner of its start, so the centre line begins half a thickness further across.
  s.along = {std::cos(a), std::sin(a)};
  s.across = {-std::sin(a), std::cos(a)};
  s.length = w.dimension.x;
  s.thickness = w.dimension.y;
  const Point2 origin = xy(w.translation);
  s.a = origin + s.across * (s.thickness / 2);
  s.b = s.a + s.along * s.length;
  // The openings the cut passes through, as intervals along the wall.
  const double local_z = cut_z - w.translation.z;
  std::vector<std::pair<double, double>> gaps;
  for (uint32_t i = 0; i < w.holes.size(); ++i) {
    const Hole& h = *w.holes[i];
    // The hole's bounds are in the wall's own coordinates, first along the wall and then upwards,
    // which is why the cut height was made relative to the wall's foot.
    if (!(local_z >= h.bounds2_min[1] && local_z <= h.bounds2_max[1])) continue;
    // The opening is clipped to the wall's length; one that lies wholly beyond an end is dropped.
    const double x0 = std::max(0.0, h.bounds2_min[0]);
    const double x1 = std::min(s.length, h.bounds2_max[0]);
    if (x1 <= x0) continue;
    gaps.emplace_back(x0, x1);
    PlanOpening o;
    // This is the index into the wall's holes. It differs from the position in openings as soon as
    // an earlier hole is missed by the cut.
    o.hole = i;
    o.along = s.along;
    o.across = s.across;
    o.width = x1 - x0;
    // The height alone decides: an opening whose lower edge is at most 5 cm above the wall's foot
    // counts as a door, whatever fills it.
    o.door = h.bounds2_min[1] <= 0.05;
    o.corners[0] = origin + s.along * x0;
    o.corners[1] = origin + s.along * x1;
    o.corners[2] = o.corners[1] + s.across * s.thickness;
    o.corners[3] = o.corners[0] + s.across * s.thickness;
    o.hinge = o.corners[0];
    s.openings.push_back(o);
  }
  // Holes come in the order they were added, but the sweep below needs them by position. In a 5 m
  // wall a gap from 1 to 2 leaves the pieces 0-1 and 2-5.
  std::sort(gaps.begin(), gaps.end());
  double from = 0;
  const auto piece = [&](double x0, double x1) {
    // Also drops the negative lengths that overlapping gaps produce.
    if (x1 - x0 < 1e-6) return;
    const Point2 p0 = origin + s.along * x0, p1 = origin + s.along * x1;
    const Point2 t = s.across * s.thickness;
    s.pieces.insert(s.pieces.end(), {p0, p1, p1 + t, p0 + t});
  };
  for (const auto& [x0, x1] : gaps) {
    piece(from, x0);
    // The maximum matters for a gap inside another: after 1-3, a gap 2-2.5 must not pull the start
    // of the next piece back to 2.5.
    from = std::max(from, x1);
  }
  piece(from, s.length);
  return s;
}

}  // namespace

std::vector<PlanSection> plan_sections(const Scene& scene, int floor, double cut) {
  std::vector<PlanSection> chosen, below;
  std::vector<FloorLevel> levels;
  // Even a negative floor yields level 0, so back() below has an element to read.
  for (int f = 0; f <= std::max(floor, 0) && f < 4; ++f) levels.push_back(floor_level(scene, f));
  const double cut_z = levels.back().base + cut;
  for (uint32_t i = 0; i < scene.objects.size(); ++i) {
    const Box* box = scene.objects[i].get();
    if (box == nullptr || box->kind != ObjectKind::kWall) continue;
    const auto& w = static_cast<const Wall&>(*box);
    if (w.separating_floors != 0 || !upright(w)) continue;
    // A wall whose floor number is outside 0 to 3 belongs to no single floor and is shown on any
    // of them, provided the cut meets it. The chosen floor's own ordinary walls are kept even when
    // the cut misses them.
    if (w.floor == floor || w.floor < 0 || w.floor > 3) {
      const bool met = w.bounds_min.z <= cut_z && w.bounds_max.z >= cut_z;
      if (w.floor != floor && !met) continue;
      // A pane or leaf the cut passes over or under fills an opening the cut does not show.
      if (w.subtype != kSubtypeWall && !met) continue;
      chosen.push_back(make_section(i, w, cut_z, false));
    } else if (w.floor < floor) {
      // Each lower floor is cut at its own base plus the same height, so its doors and windows
      // leave gaps as they do in its own plan. Walls of higher floors match neither branch and are
      // left out.
      const double z = levels[static_cast<size_t>(w.floor)].base + cut;
      below.push_back(make_section(i, w, z, true));
    }
  }
  // The floors below first, so that the chosen floor is drawn over them.
  below.insert(below.end(), chosen.begin(), chosen.end());
  return below;
}

uint32_t section_at(const std::vector<PlanSection>& sections, Point2 p, double tolerance) {
  uint32_t best = kNoIndex;
  double best_distance = 1e300;
  for (const PlanSection& s : sections) {
    if (s.faint || !inside_body(s, p, tolerance)) continue;
    // Thin infills inside an opening win over the wall around them.
    const double d = segment_distance(p, s.a, s.b, nullptr) - s.thickness / 2;
    // Inside the body d is negative and counts as 0, so walls score 0 or more, and an infill less
    // than 1 m away scores below 0. On equal scores the earlier section stays.
    const double score = std::max(d, 0.0) + (s.subtype != kSubtypeWall ? -1.0 : 0.0);
    if (score < best_distance) {
      best_distance = score;
      best = s.object;
    }
  }
  return best;
}

uint32_t opening_at(const PlanSection& s, Point2 p, double tolerance) {
  for (const PlanOpening& o : s.openings) {
    // Measured from corner 0 on the front face, so v runs from 0 to the full thickness here, not
    // around the centre line as in inside_body.
    const double u = dot(p - o.corners[0], o.along);
    const double v = dot(p - o.corners[0], o.across);
    if (u >= -tolerance && u <= o.width + tolerance && v >= -tolerance &&
        v <= s.thickness + tolerance)
      return o.hole;
  }
  return kNoIndex;
}

// --- snapping ----------------------------------------------------------------------------------

const char* snap_name(SnapKind kind) {
  switch (kind) {
    case SnapKind::kEnd:
      return "end";
    case SnapKind::kFace:
      return "face";
    case SnapKind::kCentre:
      return "centre";
    case SnapKind::kGrid:
      return "grid";
    case SnapKind::kAngle:
      return "angle";
    default:
      return "none";
  }
}

// Tries the kinds in a fixed order: wall ends, then faces and centre lines, then directions from
// the anchor, then the grid. An end within the radius therefore wins over a face that is nearer.
Snap snap_point(const std::vector<PlanSection>& sections, Point2 p, const SnapOptions& o) {
  // Wall ends: the centre line's ends and the body's corners.
  Snap best{p, SnapKind::kNone};
  double reach = o.radius;
  for (const PlanSection& s : sections) {
    if (s.faint) continue;
    Point2 corners[4];
    body_corners(s, corners);
    for (Point2 c : {s.a, s.b, corners[0], corners[1], corners[2], corners[3]}) {
      const double d = length(p - c);
      if (d < reach) {
        // Shrinking the reach with each hit leaves the nearest candidate at the end.
        reach = d;
        best = {c, SnapKind::kEnd};
      }
    }
  }
  if (best.kind != SnapKind::kNone) return best;
  // Faces and centre lines; along them, at the grid point's place when it lies on the line.
  Point2 g = p;
  if (o.grid > 0) g = {std::round(p.x / o.grid) * o.grid, std::round(p.y / o.grid) * o.grid};
  // The face search begins again with the full radius; the grid point g is used there and in the
  // later steps.
  reach = o.radius;
  for (const PlanSection& s : sections) {
    if (s.faint || s.subtype != kSubtypeWall) continue;
    Point2 corners[4];
    body_corners(s, corners);
    const Point2 lines[3][2] = {{corners[0], corners[1]}, {corners[3], corners[2]}, {s.a, s.b}};
    for (int k = 0; k < 3; ++k) {
      double t = 0;
      const double d = segment_distance(p, lines[k][0], lines[k][1], &t);
      if (d < reach) {
        reach = d;
        const Point2 a = lines[k][0], dir = lines[k][1] - lines[k][0];
        Point2 q = a + dir * t;
        double tg = 0;
        // Slides the snapped point along the line to the grid. With a 0.5 m grid, a face at y =
        // 0.15 and the pointer at (1.1, 0.17), the grid point is (1, 0) and the result (1, 0.15).
        // On slanted lines the pointer's own foot is kept.
        if (o.grid > 0) {
          segment_distance(g, a, lines[k][1], &tg);
          const Point2 on = a + dir * tg;
          // The grid point's foot on the line, when the line runs along a grid axis.
          if (std::fabs(dir.x) < 1e-9 || std::fabs(dir.y) < 1e-9) q = on;
        }
        best = {q, k == 2 ? SnapKind::kCentre : SnapKind::kFace};
      }
    }
  }
  if (best.kind != SnapKind::kNone) return best;
  if (o.has_anchor) {
    const Point2 d = p - o.anchor;
    if (length(d) > 1e-9) {
      const double angle = std::atan2(d.y, d.x);
      // Directions are multiples of 45 degrees, and the pointer's direction must lie within
      // angle_reach_degrees of one.
      const double step = kPi / 4;
      const double snapped = std::round(angle / step) * step;
      if (std::fabs(wrap(angle - snapped)) <= o.angle_reach_degrees * kPi / 180) {
        const Point2 dir{std::cos(snapped), std::sin(snapped)};
        // Along the snapped direction, as far as the grid point lies along it.
        double along = dot((o.grid > 0 ? g : p) - o.anchor, dir);
        // Along the axes the distance from the anchor becomes a multiple of the grid, even if the
        // anchor is off the grid: from x = 0.25 with a 0.5 m grid, a grid point at 2.0 is 1.75
        // away, which rounds to 2.0, and the result is 2.25.
        if (o.grid > 0 && std::fabs(dir.x * dir.y) < 1e-9)
          along = std::round(along / o.grid) * o.grid;
        return {o.anchor + dir * along, SnapKind::kAngle};
      }
    }
  }
  // The grid has no radius: when it is on, a point that found nothing else ends here.
  if (o.grid > 0) return {g, SnapKind::kGrid};
  return best;
}

bool parse_length(const std::string& text, bool imperial, double& metres) {
  std::string t = text;
  for (char& c : t)
    if (c == ',') c = '.';
  bool in_metres = false;
  // A closing m means metres; otherwise the number is in centimetres or, in imperial mode, inches.
  // So "2,5m" and "250" both give 2.5 m.
  if (!t.empty() && (t.back() == 'm' || t.back() == 'M')) {
    in_metres = true;
    t.pop_back();
  }
  if (t.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // The whole text has to be a number: "12cm" loses its m and fails on the c. Writing !(v > 0)
  // also turns away NaN, and metres stays untouched on failure.
  if (end == t.c_str() || *end != '\0' || !(v > 0) || !std::isfinite(v)) return false;
  const double m = in_metres ? v : (imperial ? v * kInch : v / 100);
  if (m > kMaxExtent) return false;
  metres = m;
  return true;
}

Point2 point_at_length(Point2 anchor, Point2 towards, double metres) {
  Point2 d = towards - anchor;
  const double l = length(d);
  // When both points coincide there is no direction, so the x axis is used.
  d = l > 1e-12 ? d * (1 / l) : Point2{1, 0};
  return anchor + d * metres;
}

// --- wall chains -------------------------------------------------------------------------------

std::vector<WallSegment> chain_walls(const std::vector<Point2>& points, bool closed,
                                     double thickness, const std::vector<PlanSection>& sections) {
  // Repeated points are merged, since a segment of no length would divide by zero when its
  // direction is computed below.
  std::vector<Point2> p;
  for (Point2 q : points)
    if (p.empty() || length(q - p.back()) > 1e-6) p.push_back(q);
  if (closed && p.size() > 2 && length(p.back() - p.front()) < 1e-6) p.pop_back();
  if (p.size() < 2 || (closed && p.size() < 3)) closed = false;
  // With no points the subtraction wraps around, so the return two lines below has to come before
  // n is used.
  const size_t n = closed ? p.size() : p.size() - 1;
  std::vector<WallSegment> out;
  if (p.size() < 2) return out;
  const double half = thickness / 2;
  for (size_t i = 0; i < n; ++i) {
    const Point2 a = p[i], b = p[(i + 1) % p.size()];
    const Point2 dir = (b - a) * (1 / length(b - a));
    WallSegment w{a, b};
    // At a corner both walls shift forward by half a thickness, so the first fills the corner and
    // the second starts at its face. With 0.2 m walls through (0,0), (4,0) and (4,3), the first
    // runs to x = 4.1 and the second from y = 0.1.
    const bool corner_at_start = closed || i > 0;
    const bool corner_at_end = closed || i + 1 < n;
    if (corner_at_start) w.start = a + dir * half;
    if (corner_at_end) w.end = b + dir * half;
    // Free ends on existing walls stop at their bodies.
    if (!corner_at_start) {
      for (const PlanSection& s : sections) {
        if (s.faint || s.subtype != kSubtypeWall || !inside_body(s, w.start, 1e-6)) continue;
        // Moves the start to where the segment leaves the existing wall, so the new one meets its
        // face instead of overlapping it. Later sections are tested against the point already
        // moved.
        w.start = w.start + (w.end - w.start) * exit_parameter(s, w.start, w.end);
      }
    }
    if (!corner_at_end) {
      for (const PlanSection& s : sections) {
        if (s.faint || s.subtype != kSubtypeWall || !inside_body(s, w.end, 1e-6)) continue;
        w.end = w.end + (w.start - w.end) * exit_parameter(s, w.end, w.start);
      }
    }
    // Drops what is left when trimming used up the segment or moved its ends past each other.
    if (length(w.end - w.start) > 1e-3 && dot(w.end - w.start, dir) > 0) out.push_back(w);
  }
  return out;
}

const std::vector<WallType>& wall_types() {
  static const std::vector<WallType> types = {
      {"Outer wall, concrete 30 cm", 0, 0.30}, {"Inner wall, plasterboard 12.5 cm", 101, 0.125},
      {"Brick wall 24 cm", 2, 0.24},           {"Glass wall 2 cm", 400, 0.02},
      {"Metal partition 5 cm", 600, 0.05},
  };
  return types;
}

void place_wall(Wall& wall, const WallSegment& segment, double thickness, double base,
                double height) {
  const Point2 d = segment.end - segment.start;
  const double angle = std::atan2(d.y, d.x);
  const Point2 across{-std::sin(angle), std::cos(angle)};
  // The wall's origin is its front corner, half a thickness from the centre line; make_section
  // does the reverse. A 0.2 m wall from (0,0) to (4,0) gets its origin at (0, -0.1).
  const Point2 origin = segment.start - across * (thickness / 2);
  wall.dimension = {length(d), thickness, height};
  wall.rotation = {0, 0, angle < 0 ? angle + 2 * kPi : angle};
  wall.translation = {origin.x, origin.y, base};
  wall.update_transform();
  wall.update_bounds();
  wall.tessellate();
}

const std::vector<OpeningType>& opening_types() {
  static const std::vector<OpeningType> types = {
      {"Door 0.9 x 2.1 m", 0.9, 2.1, 0.0, 302, 2, 0.05},
      {"Window 1.2 x 1.2 m", 1.2, 1.2, 0.9, 400, 1, 0.02},
      {"Glass panel 1.2 x 2.1 m", 1.2, 2.1, 0.0, 400, 1, 0.01},
  };
  return types;
}

uint32_t add_opening(Scene& scene, uint32_t object, const OpeningType& type, double along) {
  Wall* wall = scene.wall_at(object);
  if (wall == nullptr || !upright(*wall)) return kNoIndex;
  // The opening is cut down to the wall: a 1.2 m window with its sill at 0.9 m is 1.1 m high in a
  // 2 m wall. What remains too small is refused before add_hole, so the wall is unchanged then.
  const double width = std::min(type.width, wall->dimension.x);
  const double height = std::min(type.height, std::max(0.0, wall->dimension.z - type.sill));
  if (width < 0.05 || height < 0.05) return kNoIndex;
  const uint32_t hole_index = wall->add_hole();
  if (hole_index == kNoIndex) return kNoIndex;
  Hole& h = *wall->holes[hole_index];
  // The parameter along is the opening's middle. Near an end the opening is pushed back inside:
  // 0.9 m wide at 0.2 m would start at -0.25 and starts at 0. The upper limit cannot be negative
  // because the width was limited above.
  const double x = std::clamp(along - width / 2, 0.0, wall->dimension.x - width);
  h.dimension[0] = width;
  h.dimension[1] = height;
  h.translation[0] = x;
  h.translation[1] = type.sill;
  h.rotation = 0;
  h.update_transform();
  h.update_bounds2();
  wall->tessellate();
  // The infill stands in the middle of the wall's thickness and fills the opening.
  const double t = wall->dimension.y, m = std::min(type.infill_thickness, t);
  // Goes through the wall's transform, so the infill follows its position and rotation. A 0.05 m
  // leaf in a 0.3 m wall starts 0.125 m behind the front face.
  const Vector3d origin = wall->transform.transform_point({x, t / 2 - m / 2, type.sill});
  const double rz = wall->rotation.z;
  // What the infill needs is read from the wall before add_wall changes the scene; the wall
  // pointer is not used after that call.
  const int32_t floor = wall->floor;
  const uint32_t infill = scene.add_wall();
  Wall& f = *scene.wall_at(infill);
  f.subtype = type.infill_subtype;
  f.floor = floor;
  f.set_material(type.infill_material);
  f.dimension = {width, m, height};
  f.rotation = {0, 0, rz};
  f.translation = origin;
  f.update_transform();
  f.update_bounds();
  f.update_visibility();
  f.tessellate();
  scene.update_bounds();
  // The index is the hole's within the wall, not the object index of the infill.
  return hole_index;
}

std::array<double, 4> plan_clearances(const std::vector<PlanSection>& sections, Point2 lo,
                                      Point2 hi, const std::vector<uint32_t>& skip) {
  // The sides are, in order, lower y, higher x, higher y and lower x. A side with nothing beside
  // it keeps kNoDistance.
  std::array<double, 4> out{kNoDistance, kNoDistance, kNoDistance, kNoDistance};
  const Point2 mid{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2};
  constexpr double kOverlap = 1e-6;
  for (const PlanSection& sec : sections) {
    if (sec.faint || sec.pieces.empty()) continue;
    if (std::find(skip.begin(), skip.end(), sec.object) != skip.end()) continue;
    // The distance is taken to the axis-parallel box around the section's pieces, so a slanted
    // wall counts with its whole box.
    Point2 a = sec.pieces.front(), b = a;
    for (const Point2& c : sec.pieces) {
      a = {std::min(a.x, c.x), std::min(a.y, c.y)};
      b = {std::max(b.x, c.x), std::max(b.y, c.y)};
    }
    // A wall counts for a side only if it overlaps the rectangle in the other direction by more
    // than a touching edge.
    const bool beside_x = std::min(b.y, hi.y) - std::max(a.y, lo.y) > kOverlap;
    const bool beside_y = std::min(b.x, hi.x) - std::max(a.x, lo.x) > kOverlap;
    // The wall has to lie wholly beyond the rectangle's middle. For x from 0 to 2, a wall starting
    // at 3 gives 1, and one starting at 1.5 gives -0.5, an overlap.
    if (beside_x && a.x >= mid.x) out[1] = std::min(out[1], a.x - hi.x);
    if (beside_x && b.x <= mid.x) out[3] = std::min(out[3], lo.x - b.x);
    if (beside_y && a.y >= mid.y) out[2] = std::min(out[2], a.y - hi.y);
    if (beside_y && b.y <= mid.y) out[0] = std::min(out[0], lo.y - b.y);
  }
  return out;
}

}  // namespace korvane::ui
