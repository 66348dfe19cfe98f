// Drawing the plan view's scene: the paper, the grid, the walls' sections with their openings,
// and the antennas, through a PlanCanvas in window pixels. The window and the display benchmark
// draw the same frame with these.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "render/plan_renderer.h"
#include "ui/plan_geometry.h"

namespace korvane {
class Scene;
}

namespace korvane::ui {

struct PlanFrame {
  render::PlanCanvas* canvas = nullptr;
  const PlanTransform* view = nullptr;
  int width = 0, height = 0;
  bool imperial = false;
  uint32_t selected_object = 0xffffff;
  uint32_t selected_opening = 0xffffff;
};

// The fill colour of a material's walls (by its group: concrete grey, boards beige, wood brown,
// glass blue, metal slate).
render::Rgba material_colour(int32_t code, float alpha);

// Vertex helpers in window pixels.
void push(std::vector<float>& out, std::initializer_list<float> values);
void pixel_line(std::vector<float>& out, double x0, double y0, double x1, double y1);
void pixel_rect(std::vector<float>& out, double x0, double y0, double x1, double y1);
// World points through the view into pixels.
struct Pixels {
  const PlanTransform& view;
  void add(std::vector<float>& out, Point2 w) const;
  void quad(std::vector<float>& out, const Point2* c) const;
  void outline(std::vector<float>& out, const Point2* c) const;
};

// Paper over the whole frame.
void draw_plan_paper(const PlanFrame& f);
// Minor and major grid lines and the axes through the origin.
void draw_plan_grid(const PlanFrame& f);
// The sections, faint ones first, with door swings, window panes and the selection.
void draw_plan_sections(const PlanFrame& f, const std::vector<PlanSection>& sections);
// The transmitter (red) and the receiver (green).
void draw_plan_antennas(const PlanFrame& f, const Scene& scene);

}  // namespace korvane::ui
