/*
 * Collects the plan's shapes as flat lists of x, y floats in window pixels and hands them to the
 * frame's canvas, triangles to fill and point pairs to lines. World positions go through the
 * frame's PlanTransform first, while sizes such as an antenna's disc are set directly in pixels.
 * Each drawing function gathers into local vectors and submits them afterwards, so the order of
 * the canvas calls decides what covers what. The paper is opaque and as large as the frame, so it
 * has to be drawn before the rest.
 */
#include "ui/plan_drawing.h"

#include <cmath>
#include <map>

#include "model/antenna.h"
#include "model/box.h"
#include "model/scene.h"

namespace korvane::ui {
namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

render::Rgba material_colour(int32_t code, float alpha) {
  // The integer division drops the position within the group: 302 / 100 = 3 gives the wood brown.
  // It truncates towards zero, so codes -1 to -99 land in group 0, while groups without a case
  // take the neutral grey.
  switch (code / 100) {
    case 0:
      return {0.42f, 0.42f, 0.44f, alpha};
    case 1:
      return {0.78f, 0.66f, 0.46f, alpha};
    case 2:
      return {0.50f, 0.45f, 0.40f, alpha};
    case 3:
      return {0.58f, 0.36f, 0.16f, alpha};
    case 4:
      return {0.30f, 0.62f, 0.92f, alpha};
    case 5:
      return {0.45f, 0.35f, 0.20f, alpha};
    case 6:
      return {0.22f, 0.27f, 0.36f, alpha};
    default:
      return {0.50f, 0.50f, 0.50f, alpha};
  }
}

// Appends values one by one (GCC 12 warns wrongly about a range insert here).
void push(std::vector<float>& out, std::initializer_list<float> values) {
  for (float v : values) out.push_back(v);
}

void Pixels::add(std::vector<float>& out, Point2 w) const {
  const Point2 q = view.to_pixel(w.x, w.y);
  out.push_back(static_cast<float>(q.x));
  out.push_back(static_cast<float>(q.y));
}

void Pixels::quad(std::vector<float>& out, const Point2* c) const {
  // Two triangles, 0-1-2 and 2-3-0, share the diagonal from corner 0 to corner 2. The corners must
  // therefore run around the outline; in crossed order the triangles would not cover the quad.
  for (int i : {0, 1, 2, 2, 3, 0}) add(out, c[i]);
}

void Pixels::outline(std::vector<float>& out, const Point2* c) const {
  for (int i = 0; i < 4; ++i) {
    // Each edge gets both its end points, because the canvas takes separate lines and not a strip.
    // The remainder leads the last edge from corner 3 back to corner 0.
    add(out, c[i]);
    add(out, c[(i + 1) % 4]);
  }
}

void pixel_line(std::vector<float>& out, double x0, double y0, double x1, double y1) {
  push(out, {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
             static_cast<float>(y1)});
}

void pixel_rect(std::vector<float>& out, double x0, double y0, double x1, double y1) {
  const float a = static_cast<float>(x0), b = static_cast<float>(y0), c = static_cast<float>(x1),
              d = static_cast<float>(y1);
  push(out, {a, b, c, b, c, d, c, d, a, d, a, b});
}

void draw_plan_paper(const PlanFrame& f) {
  std::vector<float> paper;
  pixel_rect(paper, 0, 0, f.width, f.height);
  f.canvas->fill(paper, {0.97f, 0.97f, 0.95f, 1});
}

void draw_plan_grid(const PlanFrame& f) {
  const double step = grid_step(f.view->ppm, f.imperial);
  const int every = grid_major_every(step, f.imperial);
  // Pixel rows count downwards and world y upwards, so the window's lower left corner (0, height)
  // gives the smallest world point.
  const Point2 lo = f.view->to_world(0, f.height), hi = f.view->to_world(f.width, 0);
  std::vector<float> minor, major;
  // Lines are numbered from the world origin, which keeps the grid fixed to the building while the
  // view pans. Rounding outwards covers the window's edges: with a step of 0.5 m and a left edge
  // at -1.3 m, the first line is number -3, at -1.5 m.
  const long i0 = static_cast<long>(std::floor(lo.x / step)),
             i1 = static_cast<long>(std::ceil(hi.x / step));
  const long j0 = static_cast<long>(std::floor(lo.y / step)),
             j1 = static_cast<long>(std::ceil(hi.y / step));
  // Leaves before anything is submitted, so such a frame gets neither grid nor axes.
  if (i1 - i0 > 2000 || j1 - j0 > 2000) return;
  for (long i = i0; i <= i1; ++i) {
    const double px = f.view->to_pixel(i * step, 0).x;
    // The remainder of a negative number is negative or zero in C++, so the comparison with 0 also
    // finds the major lines left of the origin.
    pixel_line(i % every == 0 ? major : minor, px, 0, px, f.height);
  }
  for (long j = j0; j <= j1; ++j) {
    const double py = f.view->to_pixel(0, j * step).y;
    pixel_line(j % every == 0 ? major : minor, 0, py, f.width, py);
  }
  f.canvas->lines(minor, {0.2f, 0.3f, 0.45f, 0.10f});
  f.canvas->lines(major, {0.2f, 0.3f, 0.45f, 0.25f});
  // The axes through the origin.
  std::vector<float> axes;
  const Point2 o = f.view->to_pixel(0, 0);
  pixel_line(axes, o.x, 0, o.x, f.height);
  pixel_line(axes, 0, o.y, f.width, o.y);
  f.canvas->lines(axes, {0.75f, 0.2f, 0.1f, 0.35f});
}

void draw_plan_sections(const PlanFrame& f, const std::vector<PlanSection>& sections) {
  const Pixels px{*f.view};
  std::vector<float> faint, outline, swings, marks;
  std::map<int32_t, std::vector<float>> fills;
  for (const PlanSection& sec : sections) {
    // Pieces are stored as runs of four corners. Writing the limit as k + 3 < size, not as a
    // subtraction, keeps an empty list from wrapping the unsigned size.
    for (size_t k = 0; k + 3 < sec.pieces.size(); k += 4) {
      if (sec.faint) {
        px.quad(faint, &sec.pieces[k]);
      } else {
        // Quads are gathered by material, so that each material needs a single fill call with its
        // own colour.
        px.quad(fills[sec.material], &sec.pieces[k]);
        px.outline(outline, &sec.pieces[k]);
      }
    }
    if (sec.faint) continue;
    for (const PlanOpening& o : sec.openings) {
      if (o.door) {
        // The leaf standing open at a right angle and its swing.
        const Point2 hinge = o.corners[0];
        const Point2 back = o.across * -1.0;
        px.add(swings, hinge);
        // The swing lies on the side opposite to across, outside the wall's front face. Its arc
        // starts at the opening's other front corner (angle 0) and ends at the tip of the open
        // leaf (90 degrees), in 12 chords of 7.5 degrees.
        px.add(swings, hinge + back * o.width);
        constexpr int kSteps = 12;
        for (int i = 0; i < kSteps; ++i) {
          const double a0 = i * (kPi / 2) / kSteps, a1 = (i + 1) * (kPi / 2) / kSteps;
          px.add(swings, hinge + (o.along * std::cos(a0) + back * std::sin(a0)) * o.width);
          px.add(swings, hinge + (o.along * std::cos(a1) + back * std::sin(a1)) * o.width);
        }
      } else {
        // A window: the two faces and the pane between them.
        const double t = sec.thickness;
        // Here f is a fraction of the wall's thickness and hides the frame of the same name. In a
        // 0.3 m wall the three lines lie 0, 0.15 and 0.3 m behind the front face.
        for (double f : {0.0, 0.5, 1.0}) {
          px.add(marks, o.corners[0] + o.across * (t * f));
          px.add(marks, o.corners[1] + o.across * (t * f));
        }
      }
    }
  }
  f.canvas->fill(faint, {0.35f, 0.35f, 0.40f, 0.18f});
  for (const auto& [material, tris] : fills) f.canvas->fill(tris, material_colour(material, 1.0f));
  f.canvas->lines(outline, {0.08f, 0.08f, 0.1f, 0.9f});
  f.canvas->lines(swings, {0.35f, 0.22f, 0.08f, 0.9f});
  f.canvas->lines(marks, {0.1f, 0.4f, 0.8f, 1.0f});
  // The selection.
  const PlanSection* sel = nullptr;
  // Faint sections are passed over, so a selected wall of a lower floor gets no highlight in this
  // plan.
  for (const PlanSection& sec : sections)
    if (sec.object == f.selected_object && !sec.faint) sel = &sec;
  if (sel != nullptr) {
    std::vector<float> line;
    bool drawn = false;
    for (const PlanOpening& o : sel->openings) {
      if (o.hole == f.selected_opening) {
        px.outline(line, o.corners);
        drawn = true;
      }
    }
    // Without a matching opening the wall's pieces are outlined instead. That also happens when
    // the selected hole is not crossed by the cut, since the section then lists no opening for it.
    if (!drawn)
      for (size_t k = 0; k + 3 < sel->pieces.size(); k += 4) px.outline(line, &sel->pieces[k]);
    f.canvas->lines(line, {1.0f, 0.45f, 0.0f, 1.0f}, 2.5f);
  }
}

void draw_plan_antennas(const PlanFrame& f, const Scene& scene) {
  // The transmitter, the receiver and the network's further access points.
  for (uint32_t i = 0; i < scene.size(); ++i) {
    const Box* a = scene.object_at(i);
    if (a == nullptr || !is_antenna(*a)) continue;
    const Point2 c = f.view->to_pixel(a->translation.x, a->translation.y);
    std::vector<float> disc, ring;
    // The radius is in pixels, so the symbol keeps its size at each zoom. Sixteen wedges of 22.5
    // degrees around the centre form the disc, and the ring runs 2 pixels outside it.
    const double r = 7;
    for (int k = 0; k < 16; ++k) {
      const double a0 = k * kPi / 8, a1 = (k + 1) * kPi / 8;
      push(
          disc,
          {static_cast<float>(c.x), static_cast<float>(c.y),
           static_cast<float>(c.x + r * std::cos(a0)), static_cast<float>(c.y + r * std::sin(a0)),
           static_cast<float>(c.x + r * std::cos(a1)), static_cast<float>(c.y + r * std::sin(a1))});
      pixel_line(ring, c.x + (r + 2) * std::cos(a0), c.y + (r + 2) * std::sin(a0),
                 c.x + (r + 2) * std::cos(a1), c.y + (r + 2) * std::sin(a1));
    }
    // Any antenna that is not a receiver is drawn red, which takes in the further access points.
    // The floor is not looked at, so antennas of other floors appear too.
    const bool tx = a->kind != ObjectKind::kReceiver;
    f.canvas->fill(
        disc, tx ? render::Rgba{0.9f, 0.1f, 0.05f, 0.9f} : render::Rgba{0.1f, 0.5f, 0.1f, 0.9f});
    if (f.selected_object == i) f.canvas->lines(ring, {1.0f, 0.45f, 0.0f, 1.0f}, 2.0f);
  }
}

}  // namespace korvane::ui
