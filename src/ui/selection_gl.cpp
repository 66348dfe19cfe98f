/*
 * Draws the edit overlay of the selected object: its outline and, depending on the edit mode, four
 * clearance lines, an angle disc or two size lines. draw() hands over to draw_tools(), and the
 * three tools end in draw_dimension(), which draws a number and also records its place, text and
 * pick id. In identifier mode the same path runs, but just the numbers are drawn, in their pick
 * form. The tools ask virtual methods for the body's frame, size, bounds and clearances, so an
 * opening can answer in its wall's terms. GL buffers are created on first drawing, so drawing and
 * destruction need the GL context.
 */
#include "ui/selection_gl.h"

#include <cmath>
#include <numbers>

#include "model/box.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "model/wall.h"
#include "render/gl_state.h"
#include "render/program.h"
#include "render/shapes.h"
#include "render/texture.h"
#include "ui/edit_values.h"
#include "ui/snapping.h"

namespace korvane::ui {
namespace {

constexpr int kPieSlot = 32;   // "pie.png": the swept part of the angle disc
constexpr int kPie2Slot = 33;  // "pie2.png": the rest of it
constexpr int kMeshSlot = 51;  // "mesh.png": one receiver grid cell
constexpr float kOutlineColour[4] = {1.0f, 1.0f, 1.0f, 0.5f};
// How far the resize lines stand off the body, per unit of the distance scale.
constexpr double kLabelHeight = 0.065;
// This factor goes to the label itself and also into the recorded middle and the turned position
// in draw_dimension, where 0.13 * 0.8 = 0.104 is the number's height. A change elsewhere than here
// would separate them.
constexpr float kLabelScale = 0.8f;

render::Vector3f to_f(const Vector3d& v) {
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

void push(std::vector<float>& out, const Vector3d& p) {
  out.push_back(static_cast<float>(p.x));
  out.push_back(static_cast<float>(p.y));
  out.push_back(static_cast<float>(p.z));
}

Vector3d axis_vector(int axis, double length) {
  Vector3d v;
  v[axis] = length;
  return v;
}

// Angles are rounded to whole degrees first, so 89.6 counts as 90 and passes while 89.4 becomes 89
// and fails. Negative right angles pass too, as -90 % 90 is 0.
bool right_angles_only(const Vector3d& rotation) {
  for (int i = 0; i < 3; ++i) {
    const long degrees = std::lround(rotation[i] * 180.0 / std::numbers::pi);
    if (degrees % 90 != 0) return false;
  }
  return true;
}

}  // namespace

// The value is in shown units (cm, inches or degrees). The label prints its absolute value, so the
// colour alone carries the sign: -3.2 appears as a red 3.2. Within 0.05 of zero it is green.
std::array<uint8_t, 3> dimension_colour(double v) {
  if (v <= -0.05) return {233, 18, 0};
  if (v < 0.05) return {0, 177, 0};
  return {255, 255, 255};
}

std::array<DimensionLine, 2> resize_lines(int face, int edge, const Vector3d& size, double o) {
  // Per face: line 1 and line 2 as (fixed corner pattern, run axis, offset axis, far edges).
  struct Spec {
    int run, offset;   // the axis the line runs along and the axis it is pushed along
    Vector3d base;     // where the line sits on the other axis (in units of the size)
    bool reverse;      // runs from the high end to the low end
    int far_a, far_b;  // edge codes that put it on the far side
  };
  const Spec specs[6][2] = {
      {{0, 2, {0, 0, 0}, false, 2, 3}, {2, 0, {0, 0, 0}, true, 1, 2}},
      {{1, 2, {1, 0, 0}, false, 2, 3}, {2, 1, {1, 0, 0}, true, 1, 2}},
      {{0, 2, {0, 1, 0}, false, 1, 2}, {2, 0, {0, 1, 0}, true, 2, 3}},
      {{1, 2, {0, 0, 0}, false, 1, 2}, {2, 1, {0, 0, 0}, true, 2, 3}},
      {{0, 1, {0, 0, 0}, false, 1, 2}, {1, 0, {0, 0, 0}, false, 2, 3}},
      {{0, 1, {0, 0, 1}, false, 2, 3}, {1, 0, {0, 0, 1}, false, 1, 2}},
  };
  // A face code outside 0 to 5 is treated as face 5, which keeps the table index in range.
  const int f = face >= 0 && face < 6 ? face : 5;
  std::array<DimensionLine, 2> out;
  for (int k = 0; k < 2; ++k) {
    const Spec& sp = specs[f][k];
    const bool far = edge == sp.far_a || edge == sp.far_b;
    Vector3d base{sp.base.x * size.x, sp.base.y * size.y, sp.base.z * size.z};
    // The far side lies o beyond the size and the near side o below zero, so the line stands clear
    // of the body on either side.
    base[sp.offset] = far ? size[sp.offset] + o : -o;
    Vector3d a = base, b = base;
    // The order of the ends matters beyond the line itself: draw_dimension takes the number's
    // reading direction from the first end to the second.
    a[sp.run] = sp.reverse ? size[sp.run] : 0;
    b[sp.run] = sp.reverse ? 0 : size[sp.run];
    out[k] = {a, b, axis_vector(sp.offset, far ? 1.0 : -1.0), sp.run};
  }
  return out;
}

// Goes from the box's middle to the viewed face, then to the side that direction k points at. With
// lo (0, 0, 0), hi (2, 1, 3), face 5 and a direction of +x, the middle (1, 0.5, 1.5) becomes (1,
// 0.5, 3) and then (2, 0.5, 3).
Vector3d clearance_start(int world_face, int k, const Vector3d& lo, const Vector3d& hi) {
  Vector3d c = (lo + hi) / 2;
  switch (world_face) {
    case 0:
      c.y = lo.y;
      break;
    case 1:
      c.x = hi.x;
      break;
    case 2:
      c.y = hi.y;
      break;
    case 3:
      c.x = lo.x;
      break;
    case 4:
      c.z = lo.z;
      break;
    default:
      c.z = hi.z;
      break;
  }
  const Vector3d d = move_directions(world_face)[k & 3];
  // An axis on which the direction is zero keeps its value, so the line starts halfway along the
  // side.
  for (int i = 0; i < 3; ++i) {
    if (d[i] > 0) c[i] = hi[i];
    if (d[i] < 0) c[i] = lo[i];
  }
  return c;
}

// Returns the side of its line, +1 or -1 on the face's other axis, where a clearance number
// stands. If all stood on the + side, the numbers of the +first and +second lines would share one
// corner and meet on a small box. On a box narrower than s both ways, the quarter turn gives the
// four numbers four different corners.
int clearance_label_side(int world_face, int k, const Vector3d& lo, const Vector3d& hi, double s) {
  const auto axes = face_axes(world_face);
  const Vector3d d = move_directions(world_face)[k & 3];
  const bool along_first = d[axes[0]] != 0;
  const int other = along_first ? axes[1] : axes[0];
  if (hi[other] - lo[other] >= s) return 1;
  // A quarter turn from the first axis to the second: +first becomes +second, +second -first.
  const double turned = along_first ? d[axes[0]] : -d[axes[1]];
  return turned > 0 ? 1 : -1;
}

// ---------------------------------------------------------------------------------------------

BoxSelectionGL::BoxSelectionGL(Scene* scene, uint32_t index)
    : scene_(scene), object_(scene != nullptr ? scene->object_at(index) : nullptr), index_(index) {}

// A name of 0 means that nothing was ever drawn with it. The two textured buffers are generated
// together, so testing the first covers both.
BoxSelectionGL::~BoxSelectionGL() {
  if (vbo_ != 0) glDeleteBuffers(1, &vbo_);
  if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
  if (textured_vbo_[0] != 0) glDeleteBuffers(2, textured_vbo_);
  if (textured_vao_ != 0) glDeleteVertexArrays(1, &textured_vao_);
}

// Draws triangles given in the model's own coordinates. xyz holds three floats and uv two floats
// per vertex, in the same vertex order. Nothing is drawn without the program, the picture or any
// vertices, so callers may pass empty lists.
void BoxSelectionGL::draw_textured(const OverlayView& view, const std::vector<float>& xyz,
                                   const std::vector<float>& uv, const Matrix4d& model, int slot) {
  const GLuint program = view.programs->texture_replace;
  const GLuint texture = view.textures != nullptr ? view.textures->texture_by_index(slot) : 0;
  if (program == 0 || texture == 0 || xyz.empty()) return;
  // The layout is set once and kept in the vertex array; later calls just refill the buffers.
  // glVertexAttribPointer takes the buffer bound at that moment, so each bind has to come directly
  // before its own pointer call.
  if (textured_vao_ == 0) {
    glGenVertexArrays(1, &textured_vao_);
    glGenBuffers(2, textured_vbo_);
    glBindVertexArray(textured_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, textured_vbo_[0]);
    glEnableVertexAttribArray(gpu::kAttributeVertex);
    glVertexAttribPointer(gpu::kAttributeVertex, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, textured_vbo_[1]);
    glEnableVertexAttribArray(gpu::kAttributeTexCoord);
    glVertexAttribPointer(gpu::kAttributeTexCoord, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  }
  render::SavedState saved;
  glBindVertexArray(textured_vao_);
  glBindBuffer(GL_ARRAY_BUFFER, textured_vbo_[0]);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(xyz.size() * sizeof(float)), xyz.data(),
               GL_STREAM_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, textured_vbo_[1]);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(uv.size() * sizeof(float)), uv.data(),
               GL_STREAM_DRAW);
  glUseProgram(program);
  const render::Matrix4f mvp =
      render::multiply(view.camera.view_projection, render::Matrix4f(model));
  glUniformMatrix4fv(glGetUniformLocation(program, "mvp_matrix"), 1, GL_FALSE, mvp.data());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The angle disc winds the other way on reversed faces and can be seen from behind, so culling
  // would make it vanish in some views.
  glDisable(GL_CULL_FACE);
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(xyz.size() / 3));
  glBindVertexArray(0);
}

// Maps body coordinates to the world. The body's origin is a corner, not its centre: it fills 0 to
// body_size() on each axis, which is why the tools use size / 2 as the middle.
Matrix4d BoxSelectionGL::body_transform() const {
  return object_->transform;
}

Vector3d BoxSelectionGL::body_size() const {
  return object_->dimension;
}

std::vector<float> BoxSelectionGL::outline_local() const {
  return object_->box_lines_local();
}

// The result is reordered from the scene's order to that of the move labels, so entry k belongs to
// move_directions(world_face)[k]. The slots start as kNoDistance, which draw_move shows as 0.
std::array<double, 4> BoxSelectionGL::query_clearances(int world_face) const {
  std::array<double, 4> out{kNoDistance, kNoDistance, kNoDistance, kNoDistance};
  scene_->clearance(world_face, index_, object_->bounds_min, object_->bounds_max, out.data());
  return clearances_by_label(out, world_face, false);
}

// The bounds are read in the frame that move_frame() returns, so an override of one has to fit the
// other.
void BoxSelectionGL::move_bounds(Vector3d& lo, Vector3d& hi) const {
  lo = object_->bounds_min;
  hi = object_->bounds_max;
}

// The model keeps radians and the label shows degrees. The sign is flipped on reversed faces here,
// and draw_rotate mirrors its disc on the same test, so number and disc agree.
double BoxSelectionGL::shown_rotation(int face) const {
  double degrees = object_->rotation[face_rotation_axis(face)] * 180.0 / std::numbers::pi;
  if (face_rotation_reversed(face)) degrees = -degrees;
  return shown_angle(degrees);
}

// The z in eye space is negative in front of the eye, so the scales built from it grow with
// distance: at 5 m, 0.3 - 0.09 * -5 = 0.75. That holds far overlays at a readable size.
double BoxSelectionGL::eye_depth(const OverlayView& view, const Vector3d& p) const {
  const render::Vector4f e = render::multiply_vector(
      view.camera.view, render::Vector4f{static_cast<float>(p.x), static_cast<float>(p.y),
                                         static_cast<float>(p.z), 1.0f});
  return e.z;
}

// Draws pairs of line ends, or single points with GL_POINTS, in one flat colour. The line width is
// ignored for points, whose size the caller sets with glPointSize beforehand.
void BoxSelectionGL::draw_lines(const OverlayView& view, const std::vector<float>& xyz,
                                const Matrix4d& model, const float colour[4], float line_width,
                                GLenum mode) {
  const GLuint flat = view.programs->flat;
  if (flat == 0 || xyz.empty()) return;
  if (vao_ == 0) {
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glEnableVertexAttribArray(gpu::kAttributeVertex);
    glVertexAttribPointer(gpu::kAttributeVertex, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  }
  render::SavedState saved;
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(xyz.size() * sizeof(float)), xyz.data(),
               GL_STREAM_DRAW);
  const render::FlatLocations at = render::flat_locations(flat);
  glUseProgram(flat);
  const render::Matrix4f mvp =
      render::multiply(view.camera.view_projection, render::Matrix4f(model));
  glUniformMatrix4fv(at.mvp_matrix, 1, GL_FALSE, mvp.data());
  glUniform4f(at.color, colour[0], colour[1], colour[2], colour[3]);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  if (mode == GL_POINTS) {
    glEnable(GL_MULTISAMPLE);
  } else {
    // OpenGL ignores line smoothing while multisampling is on, so it is switched off for lines.
    // The smoothing works through alpha, which is why blending has to be on.
    glDisable(GL_MULTISAMPLE);
    glEnable(GL_LINE_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glLineWidth(line_width);
  }
  glDrawArrays(mode, 0, static_cast<GLsizei>(xyz.size() / 3));
  glLineWidth(1.0f);
  glDisable(GL_LINE_SMOOTH);
  glBindVertexArray(0);
}

// Draws a line with end ticks and its number, and appends one entry to each label list in both
// modes. The ends and the offset are in the model's frame; the offset is a unit vector pointing to
// the side where the number stands. `shown` is already in display units, and `s` scales the ticks.
void BoxSelectionGL::draw_dimension(const OverlayView& view, const Matrix4d& model,
                                    const Vector3d& from, const Vector3d& to,
                                    const Vector3d& offset, double shown, double s, uint32_t id,
                                    const std::string& measures, float line_width,
                                    const std::string& unit) {
  const std::array<uint8_t, 3> c = dimension_colour(shown);
  label_ids_.push_back(id);
  label_measures_.push_back(measures);
  {
    // The middle of the number as drawn: it stands on the line, 0.13 x 0.8 high before the
    // label's own distance scale.
    const Vector3d base = model.transform_point((from + to) / 2);
    // At an eye depth of -4 the scale is 0.3 + 0.3 = 0.6, so the number is 0.104 * 0.6 = 0.0624
    // high and its middle lies 0.0312 above the line.
    const double grow = 0.3 - 0.075 * eye_depth(view, base);
    const Vector3d up = model.transform_vector(offset.normalized());
    label_points_.push_back(base + up * (0.5 * 0.13 * kLabelScale * grow));
  }
  // Lines and ticks are left out of the pick image, so only the number itself can be hit.
  if (!identifier_mode_) {
    // Half a tick's length. For a resize line, which stands kLabelHeight * s off the body, the
    // tick therefore reaches halfway back to it.
    const Vector3d tick = offset * (kLabelHeight * s * 0.5);
    std::vector<float> xyz;
    push(xyz, from);
    push(xyz, to);
    push(xyz, from - tick);
    push(xyz, from + tick);
    push(xyz, to - tick);
    push(xyz, to + tick);
    const float colour[4] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f};
    draw_lines(view, xyz, model, colour, line_width, GL_LINES);
  }
  Vector3d along = (to - from).normalized();
  // A clearance of 0 puts both ends on one point, which gives no direction. The number still needs
  // an axis to read along, so it takes the frame's x.
  if (along.length() == 0) along = {1, 0, 0};
  const Vector3d middle = (from + to) / 2;
  // The number stands on the line, reading along it, its height pointing outwards; the label
  // scales itself with its distance from the eye. Where it would read backwards on the screen
  // it is turned half round within the same place: its digits then grow from the far side of
  // that place towards the line.
  const Vector3d out = offset.normalized();
  Vector3d position = middle, up = out;
  {
    const render::Matrix4f vp = view.camera.view_projection;
    // Screen directions in pixels' proportions: the projection's width over its height.
    const float px = view.camera.projection.at(0, 0), py = view.camera.projection.at(1, 1);
    // In a perspective view of a 1600 x 900 window this is about 1.78. Without it a direction's
    // slope on the screen would be wrong, and so would the 45 degree limit in
    // label_reads_backwards. A zero in the projection falls back to 1.
    const double aspect = px != 0 && py != 0 ? std::fabs(py / px) : 1.0;
    auto screen = [&](const Vector3d& local, double& x, double& y) {
      const Vector3d p = model.transform_point(local);
      const render::Vector4f c = render::multiply_vector(
          vp, render::Vector4f{static_cast<float>(p.x), static_cast<float>(p.y),
                               static_cast<float>(p.z), 1.0f});
      // A point at or behind the eye has no screen position. The chain of tests below then stops,
      // and the number keeps its normal stance.
      if (!(c.w > 0)) return false;
      x = c.x / c.w * aspect;
      y = c.y / c.w;
      return true;
    };
    double mx = 0, my = 0, ax = 0, ay = 0, ux = 0, uy = 0;
    const double step = 0.01;
    const bool turn = screen(middle, mx, my) && screen(middle + along * step, ax, ay) &&
                      screen(middle + out * step, ux, uy) &&
                      label_reads_backwards(ax - mx, ay - my, ux - mx, uy - my);
    if (turn) {
      // Flipping the height alone is enough, and `along` stays: it swaps which face of the text is
      // seen, and that face reads the opposite way. Moving out by the full height of 0.104 makes
      // the number cover the same strip as before.
      up = -out;
      position = middle + out * (0.13 * kLabelScale);
    }
    label_turned_.push_back(turn);
  }
  render::DigitLabel label(*view.programs, *view.textures, true, c.data(), 2, to_f(position),
                           to_f(along), to_f(up), kLabelScale, std::fabs(shown), to_f(middle));
  if (!unit.empty()) label.set_unit(unit);
  label_texts_.push_back(unit.empty() ? label.text() : label.text() + " " + unit);
  const render::Matrix4f m(model);
  {
    // The box the characters cover on the screen.
    const render::Matrix4f mvp = label.label_matrix(m, view.camera, 0.075f);
    // The box is in normalised device coordinates, -1 to 1 across the view. It starts inside out
    // so that the first vertex sets all four limits; a label without vertices leaves it that way.
    std::array<double, 4> box{1e9, 1e9, -1e9, -1e9};
    const std::vector<float>& v = label.positions();
    std::vector<std::array<double, 2>> at;
    // Positions come as four floats per vertex; the fourth is not used here.
    for (size_t i = 0; i + 3 < v.size(); i += 4) {
      const render::Vector4f c =
          render::multiply_vector(mvp, render::Vector4f{v[i], v[i + 1], v[i + 2], 1.0f});
      // A vertex behind the eye gets a tiny positive w, which keeps the division finite and the
      // signs unchanged, at the price of a very large box.
      const double w = c.w > 0 ? c.w : 1e-9;
      at.push_back({c.x / w, c.y / w});
      box = {std::min(box[0], at.back()[0]), std::min(box[1], at.back()[1]),
             std::max(box[2], at.back()[0]), std::max(box[3], at.back()[1])};
    }
    label_boxes_.push_back(box);
    // The direction the shown characters read: of the first character's two faces the one
    // wound anticlockwise on the screen shows, its first edge running along the text.
    std::array<double, 2> reads{0, 0};
    // The two faces of the first character start at vertices 0 and 6, six vertices each for two
    // triangles. Nine vertices cover the first triangle of both. With fewer, the direction stays
    // (0, 0), meaning unknown.
    if (at.size() >= 9) {
      auto cross = [&](size_t a, size_t b, size_t c) {
        return (at[b][0] - at[a][0]) * (at[c][1] - at[a][1]) -
               (at[b][1] - at[a][1]) * (at[c][0] - at[a][0]);
      };
      // A positive cross product means that vertices 0, 1, 2 run anticlockwise on the screen, so
      // the first face shows; otherwise the second one does.
      const size_t first = cross(0, 1, 2) > 0 ? 0 : 6;
      const double rx = at[first + 1][0] - at[first][0], ry = at[first + 1][1] - at[first][1];
      const double length = std::hypot(rx, ry);
      if (length > 0) reads = {rx / length, ry / length};
    }
    label_reading_.push_back(reads);
  }
  if (identifier_mode_) {
    label.draw_pick(m, view.camera, id);
  } else {
    label.draw(m, view.camera);
  }
}

// Takes screen directions with y up. Along (-1, 0) with up (0, 1) gives a turn of -1: the text is
// seen from its other face and reads to the right, so it is fine. Along (-1, 0) with up (0, -1)
// gives a turn of 1 and a reading direction of (-1, 0), whose sum of -1 is backwards.
bool label_reads_backwards(double along_x, double along_y, double up_x, double up_y) {
  // The direction the visible face's text runs.
  const double turn = along_x * up_y - along_y * up_x;
  const double rx = turn >= 0 ? along_x : -along_x;
  const double ry = turn >= 0 ? along_y : -along_y;
  const double length = std::hypot(rx, ry);
  // Text seen end on has no direction and is not turned; written this way the test also catches
  // NaN.
  if (!(length > 0)) return false;
  // Text reads left to right, or bottom to top when it stands closer to upright than 45
  // degrees the other way: backwards is anywhere in the half turn from pointing down-right
  // through left to pointing up-left.
  return rx + ry < 0;
}

// draw_dimension only appends, so a draw() starts with this; otherwise the labels of earlier
// passes would stay in the lists.
void BoxSelectionGL::clear_labels() {
  label_ids_.clear();
  label_points_.clear();
  label_measures_.clear();
  label_boxes_.clear();
  label_reading_.clear();
  label_turned_.clear();
  label_texts_.clear();
}

// Draws a line from the middle of each side of the viewed face to what lies next to it, and keeps
// the distances in clearances_. A negative distance is an overlap: its line runs back into the box
// and its number is red.
void BoxSelectionGL::draw_move(const OverlayView& view, const ViewCodes& codes) {
  clearances_ = query_clearances(codes.world_face);
  Vector3d lo, hi;
  move_bounds(lo, hi);
  const Matrix4d frame = move_frame();
  const double s = 0.3 - 0.09 * eye_depth(view, frame.transform_point((lo + hi) / 2));
  const auto directions = move_directions(codes.world_face);
  const auto axes = face_axes(codes.world_face);
  for (int k = 0; k < 4; ++k) {
    // Where nothing lies on that side, the line has no length and the number stands at the box's
    // side, reading 0.
    const double c = clearances_[static_cast<size_t>(k)] >= kNoDistance ? 0 : clearances_[k];
    const Vector3d& d = directions[static_cast<size_t>(k)];
    const Vector3d start = clearance_start(codes.world_face, k, lo, hi);
    // The label stands beside its line, along the other axis of the face.
    const int along = d[axes[0]] != 0 ? axes[0] : axes[1];
    const int other = along == axes[0] ? axes[1] : axes[0];
    const int side = clearance_label_side(codes.world_face, k, lo, hi, s);
    // Gives names such as "clearance -y". The axes are those of move_frame(), so for an opening
    // they are its wall's.
    const std::string measures =
        std::string("clearance ") + (d[along] > 0 ? '+' : '-') + "xyz"[along];
    draw_dimension(view, frame, start, start + d * c, axis_vector(other, side),
                   to_shown_length(c, view.use_inches), s, kPickOverlayBase + k, measures, 1.1f,
                   view.use_inches ? "in" : "cm");
  }
  // At right angles the bounding box matches the outline already drawn, so the frame is drawn only
  // for other rotations. Its corners are in world coordinates, hence the identity matrix.
  if (!identifier_mode_ && !right_angles_only(object_->rotation)) {
    // A frame along the world axes around a turned object.
    std::vector<float> xyz;
    for (const Vector3d& p : box_line_corners(object_->bounds_max - object_->bounds_min))
      push(xyz, p + object_->bounds_min);
    draw_lines(view, xyz, Matrix4d::identity(), kOutlineColour, 1.1f, GL_LINES);
  }
}

// Draws a disc around the body's centre with the current angle as a filled sector, and the number
// at the sector's end. angle_ is stored in degrees as shown.
void BoxSelectionGL::draw_rotate(const OverlayView& view, const ViewCodes& codes) {
  angle_ = shown_rotation(codes.face);
  const Matrix4d to_world = body_transform();
  const Vector3d size = body_size();
  const Vector3d centre = to_world.transform_point(size / 2);
  const double s = 0.5 - 0.08 * eye_depth(view, centre);
  const int axis = face_rotation_axis(codes.face);
  // The disc lies across the rotation axis, in the body's frame, centred on the body.
  const int u = axis == 0 ? 1 : 0;
  const int v = axis == 2 ? 1 : 2;
  const double radius = 0.5 * s;
  const double sweep = angle_ * std::numbers::pi / 180.0;
  const double sign = face_rotation_reversed(codes.face) ? -1.0 : 1.0;
  auto at = [&](double a) {
    Vector3d p = size / 2;
    p[u] += radius * std::cos(a);
    // On reversed faces the sine is negated, so the sector opens in the direction in which the
    // shown angle counts.
    p[v] += radius * std::sin(sign * a);
    return p;
  };
  if (!identifier_mode_) {
    // The swept sector in "pie.png", the rest of the disc in "pie2.png"; texture coordinates
    // map the disc onto the picture's square.
    constexpr int kSteps = 72;
    std::vector<float> swept, rest, swept_uv, rest_uv;
    // Adds one triangle from the centre to the arc. The texture coordinates leave out the sign, so
    // the picture is mirrored together with the disc, and angle 0 lies at (1, 0.5) on every face.
    auto add = [&](std::vector<float>& out, std::vector<float>& uv, double a0, double a1) {
      push(out, size / 2);
      push(out, at(a0));
      push(out, at(a1));
      uv.insert(uv.end(), {0.5f, 0.5f, static_cast<float>(0.5 + 0.5 * std::cos(a0)),
                           static_cast<float>(0.5 + 0.5 * std::sin(a0)),
                           static_cast<float>(0.5 + 0.5 * std::cos(a1)),
                           static_cast<float>(0.5 + 0.5 * std::sin(a1))});
    };
    // The disc has 72 slices of 5 degrees. At 92 degrees slices 0 to 17 are swept, slice 18 (90 to
    // 95) is split at 92, and the others belong to the rest. At 0 degrees no slice is swept, and
    // draw_textured skips the empty list.
    for (int i = 0; i < kSteps; ++i) {
      const double a0 = 2 * std::numbers::pi * i / kSteps;
      const double a1 = 2 * std::numbers::pi * (i + 1) / kSteps;
      if (a1 <= sweep) {
        add(swept, swept_uv, a0, a1);
      } else if (a0 >= sweep) {
        add(rest, rest_uv, a0, a1);
      } else {
        add(swept, swept_uv, a0, sweep);
        add(rest, rest_uv, sweep, a1);
      }
    }
    draw_textured(view, swept, swept_uv, to_world, kPieSlot);
    draw_textured(view, rest, rest_uv, to_world, kPie2Slot);
  }
  // The number stands at the end of the swept sector, reading along the circle.
  const Vector3d end = at(sweep);
  const Vector3d out = (end - size / 2).normalized();
  // The tangent, taken from a point a thousandth of a radian further on. The line passed below is
  // just 1e-6 long: it shows no length of its own but gives the number its reading direction.
  const Vector3d along = (at(sweep + 1e-3) - end).normalized();
  draw_dimension(view, to_world, end, end + along * 1e-6, out, angle_, s, kPickOverlayBase, "angle",
                 1.0f, "\u00b0");
}

// Marks the corner that belongs to the face and edge codes with a red dot and draws two of the
// body's measures beside the face.
void BoxSelectionGL::draw_resize(const OverlayView& view, const ViewCodes& codes) {
  const Matrix4d to_world = body_transform();
  const Vector3d size = body_size();
  const double s = 0.3 - 0.09 * eye_depth(view, to_world.transform_point(size / 2));
  if (!identifier_mode_) {
    const Vector3d corner = face_corner(codes.face, codes.edge, size);
    const double depth = eye_depth(view, to_world.transform_point(corner));
    // The dot shrinks with distance: 9.1 pixels at a depth of -10, and 1 from -100 on. The lower
    // limit also keeps the size positive, as glPointSize rejects zero and below.
    glPointSize(static_cast<float>(std::max(1.0, 10.0 + 0.09 * depth)));
    std::vector<float> xyz;
    push(xyz, corner);
    const float red[4] = {0.9137255f, 0.07058824f, 0.0f, 1.0f};
    draw_lines(view, xyz, to_world, red, 1.0f, GL_POINTS);
    glPointSize(1.0f);
  }
  const auto lines = resize_lines(codes.face, codes.edge, size, kLabelHeight * s);
  for (int k = 0; k < 2; ++k) {
    const DimensionLine& l = lines[static_cast<size_t>(k)];
    draw_dimension(view, to_world, l.from, l.to, l.offset,
                   to_shown_length(size[l.measures], view.use_inches), s, kPickOverlayBase + k,
                   std::string("size ") + "xyz"[l.measures], 1.1f, view.use_inches ? "in" : "cm");
  }
  // The size can change while this mode is active, so the cached outline is built anew. The
  // outline is drawn before the tools, so this takes effect on the next pass.
  if (!identifier_mode_) dirty_ = true;
}

// The outline is kept in the body's own frame. Moving or turning changes just the matrix; a change
// of shape needs dirty_ set before the new outline appears.
void BoxSelectionGL::draw_outline(const OverlayView& view, const Matrix4d& model,
                                  float line_width) {
  if (dirty_) {
    outline_ = outline_local();
    dirty_ = false;
  }
  draw_lines(view, outline_, model, kOutlineColour, line_width, GL_LINES);
}

void BoxSelectionGL::draw_tools(const OverlayView& view, EditMode mode, const ViewCodes& codes) {
  if (mode == EditMode::kRotate) {
    draw_rotate(view, codes);
  } else if (mode == EditMode::kResize) {
    draw_resize(view, codes);
  } else {
    draw_move(view, codes);
  }
}

// The null tests here cover the drawing methods below, which use view.programs and object_ without
// testing them again.
void BoxSelectionGL::draw(const OverlayView& view, EditMode mode, const ViewCodes& codes,
                          uint32_t) {
  if (object_ == nullptr || view.programs == nullptr) return;
  clear_labels();
  if (!identifier_mode_) draw_outline(view, body_transform(), 1.1f);
  draw_tools(view, mode, codes);
}

// ---------------------------------------------------------------------------------------------

HoleSelectionGL::HoleSelectionGL(Scene* scene, uint32_t wall, uint32_t opening)
    : BoxSelectionGL(scene, wall), opening_(opening) {}

// Goes from the opening's frame to the wall's and then to the world. The overlay holds indices and
// looks the opening up on each call; if it is gone, the wall's own transform stands in.
Matrix4d HoleSelectionGL::body_transform() const {
  const Wall* wall = scene_->wall_at(index_);
  const Hole* hole = wall != nullptr ? wall->opening_at(opening_) : nullptr;
  return hole != nullptr ? wall->transform * hole->transform : object_->transform;
}

Vector3d HoleSelectionGL::body_size() const {
  const Wall* wall = scene_->wall_at(index_);
  const Hole* hole = wall != nullptr ? wall->opening_at(opening_) : nullptr;
  if (hole == nullptr) return object_->dimension;
  // The opening has a width and a height; its depth is the wall's thickness along y. An opening of
  // 0.9 by 2.1 in a wall 0.2 thick gives (0.9, 0.2, 2.1).
  return {hole->dimension[0], object_->dimension.y, hole->dimension[1]};
}

std::vector<float> HoleSelectionGL::outline_local() const {
  const Wall* wall = scene_->wall_at(index_);
  const Hole* hole = wall != nullptr ? wall->opening_at(opening_) : nullptr;
  return hole != nullptr ? hole->box_lines_local() : std::vector<float>{};
}

std::array<double, 4> HoleSelectionGL::query_clearances(int world_face) const {
  std::array<double, 4> out{kNoDistance, kNoDistance, kNoDistance, kNoDistance};
  const Wall* wall = scene_->wall_at(index_);
  if (const Hole* hole = wall != nullptr ? wall->opening_at(opening_) : nullptr)
    hole->opening_clearance(world_face, out.data());
  return clearances_by_label(out, world_face, true);
}

// An opening's bounds and clearances are measured within the wall, so the move lines are placed by
// the wall's transform and turn with it.
Matrix4d HoleSelectionGL::move_frame() const {
  return object_->transform;
}

// The opening's flat bounds lie in the wall's x-z plane and are extended through its whole
// thickness. If the opening is gone, the box is empty at the wall's origin.
void HoleSelectionGL::move_bounds(Vector3d& lo, Vector3d& hi) const {
  const Wall* wall = scene_->wall_at(index_);
  const Hole* hole = wall != nullptr ? wall->opening_at(opening_) : nullptr;
  if (hole == nullptr) {
    lo = hi = Vector3d{};
    return;
  }
  lo = {hole->bounds2_min[0], 0, hole->bounds2_min[1]};
  hi = {hole->bounds2_max[0], object_->dimension.y, hole->bounds2_max[1]};
}

// An opening has a single angle, so the face decides nothing but the sign.
double HoleSelectionGL::shown_rotation(int face) const {
  const Wall* wall = scene_->wall_at(index_);
  const Hole* hole = wall != nullptr ? wall->opening_at(opening_) : nullptr;
  double degrees = hole != nullptr ? hole->rotation * 180.0 / std::numbers::pi : 0.0;
  if (face_rotation_reversed(face)) degrees = -degrees;
  return shown_angle(degrees);
}

WallSelectionGL::WallSelectionGL(Scene* scene, uint32_t index) : BoxSelectionGL(scene, index) {}

// Returns the overlay of one opening, creating the overlays on first use. The wall overlay owns
// them. When the number of openings changes the whole list is replaced, so a pointer from an
// earlier call must not be kept, and the GL context has to be current because their buffers are
// deleted.
HoleSelectionGL* WallSelectionGL::opening_overlay(uint32_t opening) {
  const Wall* wall = scene_->wall_at(index_);
  if (wall == nullptr || opening >= wall->holes.size()) return nullptr;
  if (openings_.size() != wall->holes.size()) {
    openings_.clear();
    for (uint32_t i = 0; i < wall->holes.size(); ++i)
      openings_.push_back(std::make_unique<HoleSelectionGL>(scene_, index_, i));
  }
  return openings_[opening].get();
}

void WallSelectionGL::draw(const OverlayView& view, EditMode mode, const ViewCodes& codes,
                           uint32_t opening) {
  if (object_ == nullptr || view.programs == nullptr) return;
  clear_labels();
  const Wall* wall = scene_->wall_at(index_);
  if (wall == nullptr) return;
  if (!identifier_mode_) {
    draw_outline(view, object_->transform, 1.1f);
    for (uint32_t i = 0; i < wall->holes.size(); ++i) {
      HoleSelectionGL* hole = opening_overlay(i);
      if (hole == nullptr) continue;
      // An opening's shape can change without its overlay being told, so its outline is built
      // again on each pass.
      hole->mark_dirty();
      hole->draw_outline(view, hole->body_transform(), 1.1f);
    }
  }
  HoleSelectionGL* selected = opening != kNoIndex ? opening_overlay(opening) : nullptr;
  if (selected == nullptr) {
    draw_tools(view, mode, codes);
    return;
  }
  // Each overlay has its own identifier flag, so the opening has to be given the wall's before it
  // draws.
  selected->set_identifier_mode(identifier_mode_);
  selected->draw_tools(view, mode, codes);
  label_ids_ = selected->label_ids();
  label_points_ = selected->label_points();
  label_measures_ = selected->label_measures();
  clearances_ = selected->clearances();
  angle_ = selected->angle();
}

// Unlike the plain box, this kind gets no outline, only the tools of the mode.
void TransmitterSelectionGL::draw(const OverlayView& view, EditMode mode, const ViewCodes& codes,
                                  uint32_t) {
  if (object_ == nullptr || view.programs == nullptr) return;
  clear_labels();
  draw_tools(view, mode, codes);
}

void ReceiverSelectionGL::draw(const OverlayView& view, EditMode mode, const ViewCodes& codes,
                               uint32_t opening) {
  const SceneProject* project = object_ != nullptr ? object_->project() : nullptr;
  // The programs are tested here as well, because draw_textured uses them before the base draw
  // gets to its own test.
  if (mode == EditMode::kResize && !identifier_mode_ && project != nullptr &&
      view.programs != nullptr) {
    const CalcSettings& c = project->settings;
    const double w = c.rx_dimension[0], h = c.rx_dimension[1];
    // One texture unit is one grid cell: an area of 6 by 4 m at 10 cells per metre runs to (60,
    // 40), so the cell picture is repeated 60 times across.
    const float u = static_cast<float>(w * c.ppm), v = static_cast<float>(h * c.ppm);
    std::vector<float> xyz;
    for (const Vector3d& p : {Vector3d{0, 0, 0}, Vector3d{w, 0, 0}, Vector3d{w, h, 0},
                              Vector3d{w, h, 0}, Vector3d{0, h, 0}, Vector3d{0, 0, 0}})
      push(xyz, p);
    // Two triangles, listed in the same order as the six corners above.
    const std::vector<float> uv = {0, 0, u, 0, u, v, u, v, 0, v, 0, 0};
    draw_textured(view, xyz, uv, c.rx_area_transform, kMeshSlot);
  }
  TransmitterSelectionGL::draw(view, mode, codes, opening);
}

// The caller owns the overlay. A null scene or an index without an object gives null, and kinds
// not listed get the plain box overlay.
std::unique_ptr<BoxSelectionGL> make_selection_overlay(Scene* scene, uint32_t index) {
  const Box* box = scene != nullptr ? scene->object_at(index) : nullptr;
  if (box == nullptr) return nullptr;
  switch (box->kind) {
    case ObjectKind::kWall:
      return std::make_unique<WallSelectionGL>(scene, index);
    case ObjectKind::kTransmitter:
    case ObjectKind::kAccessPoint:
      return std::make_unique<TransmitterSelectionGL>(scene, index);
    case ObjectKind::kReceiver:
      return std::make_unique<ReceiverSelectionGL>(scene, index);
    case ObjectKind::kFloorplan:
      return std::make_unique<FloorplanSelectionGL>(scene, index);
    default:
      return std::make_unique<BoxSelectionGL>(scene, index);
  }
}

}  // namespace korvane::ui
