/*
 * Moves a viewer around a building and turns its position into drawing matrices. Mouse and key
 * input ends in rotate, pan or zoom, which edit state_ and call update_frame() to refresh the view
 * vectors w_, u_ and v_ that later moves read. The matrices are not touched by that:
 * update_matrices() must run with the scene box before drawing. Standard views choose a direction
 * and start a flight, which timer callbacks advance through flight_tick(). flight_id_ ties each
 * callback to its flight, so a newer flight or a cancellation makes older callbacks stale.
 */
#include "render/camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace korvane::render {
namespace {

constexpr double kPi = std::numbers::pi;

Vector3f to_float(const Vector3d& v) {
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// Brings an angle difference into (-pi, pi].
double wrap_angle(double a) {
  while (a > kPi) a -= 2 * kPi;
  while (a <= -kPi) a += 2 * kPi;
  return a;
}

// eye moved along the same direction so its distance to center lies in
// [kMinDistance, kMaxDistance].
Vector3d limited_eye(const Vector3d& eye, const Vector3d& center) {
  const Vector3d v = eye - center;
  const double r = v.length();
  if (r > kMaxDistance) return center + v * (kMaxDistance / r);
  if (r < kMinDistance) {
    // With eye and center at the same point there is no direction to keep, so the eye goes
    // straight above; scaling by kMinDistance / r would divide by zero.
    if (r <= 0) return center + Vector3d{0, 0, kMinDistance};
    return center + v * (kMinDistance / r);
  }
  return eye;
}

}  // namespace

Spherical to_spherical(const Vector3d& v) {
  Spherical s;
  s.r = v.length();
  if (s.r < 1e-6) return s;
  // Rounding can push z / r slightly past 1, where acos gives NaN; the clamp prevents that.
  s.polar = std::acos(std::clamp(v.z / s.r, -1.0, 1.0));
  s.azimuth = std::atan2(v.y, v.x);
  return s;
}

Vector3d from_spherical(double r, double polar, double azimuth) {
  return Vector3d{std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth),
                  std::cos(polar)} *
         r;
}

Camera::Camera() {
  // set_state() can enter walk mode without passing through set_mode(), so the saved view needs a
  // usable value from the start.
  saved_eye_ = state_.eye;
  saved_center_ = state_.center;
  update_frame();
}

// The counter is borrowed, not owned: it must outlive this camera and its pending timers. Null is
// allowed and turns the counting off.
void Camera::set_timer(StartTimer start_timer, AnimationCount* animations) {
  start_timer_ = std::move(start_timer);
  animations_ = animations;
}

void Camera::update_frame() {
  w_ = state_.center - state_.eye;
  // Height of the visible plane through center. At 28 degrees and distance 10 it is 2 * 10 *
  // tan(14 degrees), about 4.99. u_ and v_ get the full width and height as their lengths, which
  // lets pan() take fractions of the view.
  const double s = 2.0 * w_.length() * std::tan(state_.fovy / 2.0);
  const Vector3d side = w_.cross(state_.up).normalized();
  u_ = side * (s * state_.aspect);
  v_ = side.cross(w_).normalized() * s;
}

void Camera::update_matrices(const Vector3d& box_min, const Vector3d& box_max) {
  const double len2 = w_.dot(w_);
  // Eye and center practically coincide, so there is no viewing direction to measure depths along;
  // fixed planes avoid a division by zero.
  if (len2 < 1e-9) {
    near_ = 0.1;
    far_ = 0.2;
  } else {
    const Vector3d n = w_ / std::sqrt(len2);
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    for (int i = 0; i < 8; ++i) {
      const Vector3d c{(i & 1) ? box_max.x : box_min.x, (i & 2) ? box_max.y : box_min.y,
                       (i & 4) ? box_max.z : box_min.z};
      // Signed distance of the corner in front of the eye; it is negative for a corner behind, as
      // happens when the eye is inside the box.
      const double depth = n.dot(c - state_.eye);
      lo = std::min(lo, depth);
      hi = std::max(hi, depth);
    }
    // The planes leave a tenth of slack: depths 10 to 30 give 9 and 33. The floor of 0.1 keeps
    // near positive for the perspective matrix, and a box wholly behind the eye still gets far
    // beyond near.
    near_ = std::max(0.9 * lo, 0.1);
    far_ = 1.1 * hi;
    if (near_ >= far_) far_ = near_ + 0.1;
  }
  projection_ = perspective(static_cast<float>(state_.fovy), static_cast<float>(state_.aspect),
                            static_cast<float>(near_), static_cast<float>(far_));
  view_ = look_at(to_float(state_.eye), to_float(state_.center), to_float(state_.up));
  view_projection_ = multiply(projection_, view_);
  normal_ = normal_matrix(view_);
}

void Camera::set_state(const CameraState& state) {
  state_ = state;
  update_frame();
}

void Camera::set_size(int width, int height) {
  state_.width = width;
  // A height of zero would make the aspect ratio divide by zero.
  state_.height = std::max(height, 1);
  state_.aspect = static_cast<double>(width) / state_.height;
  update_frame();
}

// Fly mode swings the eye around center, walk mode swings center around the eye. The walk vector
// points the opposite way, hence the reversed sign of `a`. The polar limits keep the view half a
// degree off the z axis, where the cross product with an upright `up` would vanish in
// update_frame().
void Camera::rotate(double a, double b) {
  if (state_.mode == kFly) {
    const Spherical s = to_spherical(state_.eye - state_.center);
    const double polar = std::clamp(s.polar + a, kMinPolar, kMaxPolar);
    state_.eye = state_.center + from_spherical(s.r, polar, s.azimuth + b);
  } else {
    const Spherical s = to_spherical(state_.center - state_.eye);
    const double polar = std::clamp(s.polar - a, kMinPolar, kMaxPolar);
    state_.center = state_.eye + from_spherical(s.r, polar, s.azimuth + b);
  }
  rotated = true;
  update_frame();
}

void Camera::zoom(double factor) {
  state_.eye = limited_eye(state_.center + (state_.eye - state_.center) * factor, state_.center);
  zoomed = true;
  update_frame();
}

// Ties go to x before y and y before z. A view vector of (-3, 2, 1) gives axis 0 with sign true,
// since it looks toward negative x.
PanAxis Camera::pan_axis() const {
  if (state_.mode == kWalk) return PanAxis{2, false};
  const double ax = std::abs(w_.x), ay = std::abs(w_.y), az = std::abs(w_.z);
  if (ay <= ax && ax >= az) return PanAxis{0, w_.x < 0};
  if (ay > ax && ay >= az) return PanAxis{1, w_.y > 0};
  return PanAxis{2, w_.z > 0};
}

// `a` and `b` are fractions of the view's width and height at center, so a drag covers the same
// share of the window at any zoom. Eye and center shift together, which keeps direction and
// distance.
void Camera::pan(double a, double b) {
  const PanAxis axis = pan_axis();
  const Vector3d& up = state_.up;
  Vector3d d;
  if (axis.axis == 2) {
    // up x u_ is the level part of the viewing direction, so with z dominant, or in walk mode, `b`
    // moves over the ground instead of up the screen. Looking upward reverses it.
    const Vector3d f = up.cross(u_).normalized() * v_.length();
    d = axis.sign ? u_ * a - f * b : u_ * a + f * b;
  } else {
    const Vector3d unit = axis.axis == 1 ? Vector3d{0, 1, 0} : Vector3d{1, 0, 0};
    // The sign makes a positive `a` go to the viewer's right from either side: looking along +x, x
    // cross z is -y, which is right; looking along -x it must be negated.
    double s = axis.axis == 1 ? (axis.sign ? 1.0 : -1.0) : (axis.sign ? -1.0 : 1.0);
    d = up * (b * v_.length()) + unit.cross(v_).normalized() * (s * a * u_.length());
  }
  state_.eye += d;
  state_.center += d;
  for (int i = 0; i < 3; ++i) {
    const double c = std::clamp(state_.center[i], -kPanLimit, kPanLimit);
    // The eye takes the same correction as center, or the view would turn at the limit. A center x
    // of 202 is cut to 200 and the eye moves back by 2 as well.
    const double moved = c - state_.center[i];
    state_.center[i] = c;
    state_.eye[i] += moved;
  }
  panned = true;
  update_frame();
}

void Camera::set_walk_area(const Vector3d& lo, const Vector3d& hi) {
  walk_area_ = true;
  walk_lo_ = lo;
  walk_hi_ = hi;
}

// Entering walk mode stores the fly view and leaving it restores that view, dropping wherever the
// walk ended. Asking for the current mode must do nothing, as a second entry would overwrite the
// stored view with a walking one.
void Camera::set_mode(int mode) {
  if (mode == state_.mode) return;
  if (mode == kWalk) {
    saved_eye_ = state_.eye;
    saved_center_ = state_.center;
    // Taken from w_ before the eye moves, so walking starts in the direction the overview faced,
    // levelled to the ground.
    const Vector3d ahead = Vector3d{w_.x, w_.y, 0}.normalized();
    if (walk_area_) {
      // Inside the building, not wherever the overview left the eye (often many metres out).
      const auto inside = [](double v, double lo, double hi) {
        // A side shorter than 1 has no room for both half-metre margins, and clamp needs its lower
        // bound not above the upper one; the middle is used. On a side from 0 to 10, an eye at 25
        // lands at 9.5.
        if (hi - lo < 1) return (lo + hi) / 2;
        return std::clamp(v, lo + 0.5, hi - 0.5);
      };
      state_.eye.x = inside(state_.eye.x, walk_lo_.x, walk_hi_.x);
      state_.eye.y = inside(state_.eye.y, walk_lo_.y, walk_hi_.y);
    }
    state_.eye.z = 1;
    state_.center = state_.eye + ahead;
    state_.center.z = 1;
  } else {
    state_.eye = saved_eye_;
    state_.center = saved_center_;
  }
  state_.mode = mode;
  update_frame();
}

// `state` 0 is a press, anything else a release. Wheel notches act on the press and return early,
// so they leave the drag's start point and button alone.
void Camera::mouse_button(int state, int button, int x, int y, int modifiers) {
  if (state == 0 && (button == 3 || button == 4)) {
    const bool forward = button == 3;
    if (state_.mode == kFly) {
      zoom(forward ? 0.9 : 1.1);
    } else {
      pan(0, forward ? 0.5 : -0.5);
    }
    return;
  }
  if (state == 0) {
    last_x_ = x;
    last_y_ = y;
    button_ = button;
    modifiers_ = modifiers;
    dragged_ = false;
  } else {
    button_ = -1;
    modifiers_ = 0;
    drag_pan_axis_ = -1;
    // The frame after a drag is drawn whole again (a large building leaves out its outlines
    // while the view moves).
    if (dragged_ && redraw_) redraw_();
    dragged_ = false;
  }
}

void Camera::mouse_motion(int x, int y) {
  // The modifiers are those held at the press; a drag begun with one is ignored here until
  // release.
  if (button_ < 0 || modifiers_ != 0) return;
  if (button_ == 0) {
    // 0.005 radians per pixel: a 100-pixel drag turns the view by 0.5, about 29 degrees. Positions
    // are differences from the last handled event, so last_x_ and last_y_ must be updated after
    // each move.
    rotate((last_y_ - y) * 0.005, (last_x_ - x) * 0.005);
  } else if (button_ == 2 && state_.mode == kFly) {
    drag_pan_axis_ = pan_axis().axis;
    pan((last_x_ - x) * 0.001, (y - last_y_) * 0.001);
  } else {
    return;
  }
  dragged_ = true;
  last_x_ = x;
  last_y_ = y;
}

void Camera::special_key(int key, int modifiers) {
  const double step = (modifiers & kModifierShift) != 0 ? kFineArrowStep : kArrowStep;
  const bool fly = state_.mode == kFly;
  switch (key) {
    case kKeyLeft:
      fly ? rotate(0, step) : pan(-0.1, 0);
      break;
    case kKeyUp:
      fly ? rotate(step, 0) : pan(0, 0.1);
      break;
    case kKeyRight:
      fly ? rotate(0, -step) : pan(0.1, 0);
      break;
    case kKeyDown:
      fly ? rotate(-step, 0) : pan(0, -0.1);
      break;
    // Page Up and Page Down step in and out as a wheel notch does (in walk mode: a step forward
    // or back); Home and End move the view up and down.
    case kKeyPageUp:
      fly ? zoom(0.9) : pan(0, 0.5);
      break;
    case kKeyPageDown:
      fly ? zoom(1.1) : pan(0, -0.5);
      break;
    case kKeyHome:
      if (fly) pan(0, 0.1);
      break;
    case kKeyEnd:
      if (fly) pan(0, -0.1);
      break;
    default:
      break;
  }
}

// Raising flight_id_ retires a flight still under way. Its pending tick then takes its own count
// off `animations_`, which balances the start() made for it here.
void Camera::start_flight(const Vector3d& goal_eye_in, const Vector3d& goal_center) {
  const Vector3d goal_eye = limited_eye(goal_eye_in, goal_center);
  target_ = to_spherical(goal_eye - goal_center);
  target_center_ = goal_center;
  const int id = ++flight_id_;
  steps_left_ = kFlightSteps;
  flying_ = true;
  if (animations_ != nullptr) animations_->start();
  if (start_timer_) {
    start_timer_(kFlightTickMs, [this, id] { flight_tick(id); });
  }
}

void Camera::flight_tick(int id) {
  if (id != flight_id_) {
    if (animations_ != nullptr) animations_->stop();
    return;
  }
  // Of the 16 ticks, 15 move the view and the last only ends the flight, after about 16 * 17 = 272
  // ms.
  const int k = steps_left_--;
  if (k <= 1) {
    flying_ = false;
    if (animations_ != nullptr) animations_->stop();
    return;
  }
  // q divides the remaining gap. The first tick (k = 16) has q near 21 and moves about a twentieth
  // of the way, k = 10 gives q = 5, and k = 2 gives exactly 1, which lands on the goal. Because
  // the gap is measured from the current state, input during the flight does not shift the
  // landing.
  const double q = 4.0 * std::tan((k - 2) * 0.0625 * kPi / 2.0) + 1.0;
  const Spherical s = to_spherical(state_.eye - state_.center);
  const double r = s.r + (target_.r - s.r) / q;
  const double polar = s.polar + (target_.polar - s.polar) / q;
  // Wrapping takes the shorter way round: from 170 to -170 degrees the difference of -340 becomes
  // +20.
  const double azimuth = s.azimuth + wrap_angle(target_.azimuth - s.azimuth) / q;
  state_.center = state_.center + (target_center_ - state_.center) / q;
  state_.eye = state_.center + from_spherical(r, polar, azimuth);
  flown = true;
  update_frame();
  if (redraw_) redraw_();
  if (start_timer_) {
    start_timer_(kFlightTickMs, [this, id] { flight_tick(id); });
  }
}

// The animation count is left alone here; the outstanding timer finds its id stale and lowers it.
// Lowering it here too would count the flight's end twice.
void Camera::cancel_flights() {
  ++flight_id_;
  flying_ = false;
}

// `d` is the direction of looking, so the eye goes to the opposite side of center at the present
// distance.
void Camera::fly_to_direction(const Vector3d& d) {
  const Vector3d goal_center = state_.center;
  start_flight(goal_center - d.normalized() * w_.length(), goal_center);
}

void Camera::fit_view(const Vector3d& box_min, const Vector3d& box_max, const Vector3d& d,
                      double margin) {
  const Vector3d n = d.normalized();
  const Vector3d right = n.cross(state_.up).normalized();
  const Vector3d top = right.cross(n).normalized();
  const Vector3d centre = (box_min + box_max) * 0.5;
  const double half_v = state_.fovy / 2.0;
  // The aspect ratio scales the tangent of the half angle, not the angle itself.
  const double half_h = std::atan(std::tan(half_v) * state_.aspect);
  double need_v = std::numeric_limits<double>::lowest();
  double need_h = std::numeric_limits<double>::lowest();
  for (int i = 0; i < 8; ++i) {
    const Vector3d c{(i & 1) ? box_max.x : box_min.x, (i & 2) ? box_max.y : box_min.y,
                     (i & 4) ? box_max.z : box_min.z};
    const Vector3d rel = c - centre;
    for (int a = 0; a < 2; ++a) {
      const Vector3d& axis = a == 0 ? top : right;
      const double half = a == 0 ? half_v : half_h;
      const double o = rel.dot(axis);
      // Distance at which this corner touches the edge of the view: its offset over the tangent,
      // less its depth beyond the box centre. A corner 3 up and 2 nearer to the eye needs 3 /
      // 0.2493 + 2, about 14, at the default angle.
      const double needed = std::abs(o) / std::tan(half) - n.dot(rel - axis * o);
      double& need = a == 0 ? need_v : need_h;
      need = std::max(need, needed);
    }
  }
  // The vertical margin is widened by the aspect ratio: margin 1.1 in a window twice as wide as
  // high gives a factor of 1.2. At least 5 keeps the eye off tiny boxes.
  need_v = std::max(need_v * ((margin - 1.0) * state_.aspect + 1.0), 5.0);
  need_h = std::max(need_h * margin, 5.0);
  const double distance = std::max(need_v, need_h);
  start_flight(centre - n * distance, centre);
}

double Camera::view_azimuth_degrees() const {
  // The added degree pushes an eye resting exactly on a standard view into the next sector, so
  // repeating a view command moves on a quarter turn instead of staying put.
  double deg = to_spherical(state_.eye - state_.center).azimuth * 180.0 / kPi + 1.0;
  while (deg > 180.0) deg -= 360.0;
  while (deg <= -180.0) deg += 360.0;
  return deg;
}

void Camera::view_3d() {
  if (state_.mode == kWalk || flying_) return;
  const double p = view_azimuth_degrees();
  double g = -1, h = -1;
  if (p > 45 && p <= 135) {
    g = 1, h = -1;
  } else if (p > 135 || p <= -135) {
    g = 1, h = 1;
  } else if (p > -135 && p <= -45) {
    g = -1, h = 1;
  }
  // From azimuth 45, p is 46 and the eye flies to 135, then -135, -45 and back to 45. The z part
  // of -1.4 looks down at about 45 degrees.
  fly_to_direction(Vector3d{g, h, -1.4});
}

void Camera::view_side() {
  if (state_.mode == kWalk || flying_) return;
  const double p = view_azimuth_degrees();
  double g = 0, h = -1;
  if (p > 0 && p <= 90) {
    g = -1, h = 0;
  } else if (p > 90) {
    g = 0, h = 1;
  } else if (p <= -90) {
    g = 1, h = 0;
  }
  // h is the x part and g the y part here, unlike in view_3d(). The tangent is about -0.0087, so
  // the eye sits half a degree above the horizontal.
  fly_to_direction(Vector3d{h, g, std::tan(179.5 * kPi / 180.0)});
}

void Camera::view_top() {
  if (state_.mode == kWalk || flying_) return;
  const double p = view_azimuth_degrees();
  // Half a degree of tilt keeps the view from being parallel to `up` and preserves an azimuth,
  // which sets the screen's orientation and the next quarter turn.
  const double t = std::tan(0.5 * kPi / 180.0);
  double g = 0, h = -t;
  if (p > 0 && p <= 90) {
    g = -t, h = 0;
  } else if (p > 90) {
    g = 0, h = t;
  } else if (p <= -90) {
    g = t, h = 0;
  }
  fly_to_direction(Vector3d{h, g, -1});
}

double Camera::overview_margin() const {
  const double polar = to_spherical(state_.eye - state_.center).polar;
  // Smallest, 1.0, at 45 degrees from the vertical; a level view at 90 degrees gives 1.12.
  return 1.0 + 0.48 * std::abs(polar - kPi / 4.0) / kPi;
}

void Camera::top_ortho_view(const Vector3d& box_min, const Vector3d& box_max) {
  const Vector3d c = (box_min + box_max) * 0.5;
  // Straight down is parallel to z, so y serves as the up direction. Only the view, projection and
  // combined matrices are replaced; the camera state stays, and update_matrices() brings the
  // perspective back.
  view_ = look_at(to_float(Vector3d{c.x, c.y, box_max.z + 1}), to_float(c), Vector3f{0, 1, 0});
  const Vector4f corner =
      multiply_vector(view_, Vector4f{static_cast<float>(box_min.x), static_cast<float>(box_min.y),
                                      static_cast<float>(box_min.z), 1.0f});
  // The eye is over the box's middle, so one corner gives both half sizes. The smaller is then
  // enlarged to the window's shape: a 20 by 10 box in a square window gives w = 10 and h raised
  // from 5 to 10.
  double w = std::abs(corner.x), h = std::abs(corner.y);
  if (h > w / state_.aspect) {
    w = h * state_.aspect;
  } else {
    h = w / state_.aspect;
  }
  projection_ =
      ortho(static_cast<float>(-w), static_cast<float>(w), static_cast<float>(-h),
            static_cast<float>(h), 0.5f, static_cast<float>((box_max.z - box_min.z) + 2.0));
  view_projection_ = multiply(projection_, view_);
}

void Camera::print_camera() const {
  const auto line = [](const char* name, const Vector3d& v) {
    std::printf("%s = [%f,%f,%f]\n", name, v.x, v.y, v.z);
  };
  line("eye", state_.eye);
  line("center", state_.center);
  line("up", state_.up);
  line("W", w_);
  line("U", u_);
  line("V", v_);
  std::fflush(stdout);
}

}  // namespace korvane::render
