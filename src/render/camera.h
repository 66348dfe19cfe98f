// The one camera that looks at the building: fly and walk modes, mouse and
// arrow-key navigation, animated flights to the standard views, and the
// matrices every renderer draws with.
#pragma once

#include <functional>

#include "model/geometry.h"
#include "render/animation.h"
#include "render/matrix.h"

namespace korvane::render {

inline constexpr double kDefaultFovy = 0.4886921905584123;       // 28 degrees
inline constexpr double kMinPolar = 0.008726646259971648;        // 0.5 degrees
inline constexpr double kMaxPolar = 3.1328660073298216;          // 179.5 degrees
inline constexpr double kArrowStep = 0.0872664625997164739;      // 5 degrees
inline constexpr double kFineArrowStep = 0.0087266462599716474;  // 0.5 degrees
inline constexpr double kMinDistance = 0.5;
inline constexpr double kMaxDistance = 1000.0;
inline constexpr double kPanLimit = 200.0;
inline constexpr int kFlightSteps = 16;
inline constexpr int kFlightTickMs = 17;

enum CameraMode : int { kFly = 0, kWalk = 1 };

// Modifier bits as the window system reports them.
enum : int { kModifierShift = 1, kModifierCtrl = 2, kModifierAlt = 4 };

// Special key codes of the window system (left, up, right, down, ...).
enum : int { kKeyLeft = 100, kKeyUp = 101, kKeyRight = 102, kKeyDown = 103 };
enum : int { kKeyPageUp = 104, kKeyPageDown = 105, kKeyHome = 106, kKeyEnd = 107 };

struct CameraState {
  int width = 1;
  int height = 1;
  double aspect = 1.0;
  double fovy = kDefaultFovy;
  Vector3d eye{1, 1, 1};
  Vector3d center{0, 0, 0};
  Vector3d up{0, 0, 1};
  int mode = kFly;
};

// r = |v|, polar angle from +z, azimuth atan2(y, x); both angles 0 for r < 1e-6.
struct Spherical {
  double r = 0, polar = 0, azimuth = 0;
};
Spherical to_spherical(const Vector3d& v);
Vector3d from_spherical(double r, double polar, double azimuth);

// The dominant axis of the view for panning: 0 x, 1 y, 2 z.
struct PanAxis {
  int axis = 2;
  bool sign = false;
};

class Camera {
 public:
  // Starts a one-shot timer that calls `fn` after `ms` milliseconds.
  using StartTimer = std::function<void(int ms, std::function<void()> fn)>;

  Camera();

  // Timers for flights and the running-animation counter they keep balanced.
  void set_timer(StartTimer start_timer, AnimationCount* animations);
  void set_redraw(std::function<void()> redraw) { redraw_ = std::move(redraw); }

  // W, U, V from the state.
  void update_frame();
  // Near and far from the scene box, then P, V, VP and the normal matrix.
  void update_matrices(const Vector3d& box_min, const Vector3d& box_max);
  void set_state(const CameraState& state);
  const CameraState& state() const { return state_; }
  // Window size and aspect ratio (the window's reshape).
  void set_size(int width, int height);

  void rotate(double d_polar, double d_azimuth);
  void pan(double dx, double dy);
  void zoom(double factor);
  void set_mode(int mode);
  // Where walk mode may start: entering it from an eye outside this ground rectangle (x and y of
  // `lo` and `hi`) puts the eye at the nearest point half a metre inside it, looking the same
  // way; leaving walk mode still returns to the view before. Cleared by clear_walk_area().
  void set_walk_area(const Vector3d& lo, const Vector3d& hi);
  void clear_walk_area() { walk_area_ = false; }

  // Input from the main loop. Buttons: 0 left, 1 middle, 2 right, 3/4 wheel.
  void mouse_button(int state, int button, int x, int y, int modifiers);
  void mouse_motion(int x, int y);
  void special_key(int key, int modifiers);

  void fly_to_direction(const Vector3d& direction);
  void fit_view(const Vector3d& box_min, const Vector3d& box_max, const Vector3d& direction,
                double margin);
  // The standard views; all ignored in walk mode, the three views also while
  // a flight runs. `zoom_margin` as the zoom command computes it.
  void view_3d();
  void view_side();
  void view_top();
  void top_ortho_view(const Vector3d& box_min, const Vector3d& box_max);
  // The margin of zoom-to-fit on the whole scene: 1 + 0.48 |polar - pi/4| / pi.
  double overview_margin() const;

  // One step of the flight with this id (the timer callback).
  void flight_tick(int id);

  // eye, center, up, W, U, V, one "%s = [%f,%f,%f]" line each.
  void print_camera() const;

  // Cancels pending flights: their timers end themselves.
  void cancel_flights();

  PanAxis pan_axis() const;

  const Vector3d& W() const { return w_; }
  const Vector3d& U() const { return u_; }
  const Vector3d& V() const { return v_; }
  const Matrix4f& projection() const { return projection_; }
  const Matrix4f& view() const { return view_; }
  const Matrix4f& view_projection() const { return view_projection_; }
  const Matrix3f& normal() const { return normal_; }
  double near_plane() const { return near_; }
  double far_plane() const { return far_; }
  bool flying() const { return flying_; }
  int flight_id() const { return flight_id_; }
  // The dominant pan axis while a right-button drag pans, -1 otherwise.
  int dragging_pan_axis() const { return drag_pan_axis_; }
  int pressed_button() const { return button_; }
  // Whether a mouse drag is turning or panning the view (the button is down and it moved).
  bool dragging() const { return button_ >= 0 && dragged_; }

  // Set by rotations, pans, zooms and flights; renderers read and clear them.
  bool rotated = false;
  bool panned = false;
  bool zoomed = false;
  bool flown = false;

 private:
  void start_flight(const Vector3d& goal_eye, const Vector3d& goal_center);
  double view_azimuth_degrees() const;

  CameraState state_;
  Vector3d w_, u_, v_;
  Matrix4f projection_, view_, view_projection_;
  Matrix3f normal_{};
  double near_ = 0.1, far_ = 0.2;

  int last_x_ = 0, last_y_ = 0;
  int button_ = -1;
  bool dragged_ = false;
  int modifiers_ = 0;
  int drag_pan_axis_ = -1;
  Vector3d saved_eye_{1, 1, 1}, saved_center_{0, 0, 0};
  bool walk_area_ = false;
  Vector3d walk_lo_{0, 0, 0}, walk_hi_{0, 0, 0};

  int flight_id_ = 0;
  int steps_left_ = 0;
  Spherical target_;
  Vector3d target_center_;
  bool flying_ = false;

  StartTimer start_timer_;
  AnimationCount* animations_ = nullptr;
  std::function<void()> redraw_;
};

}  // namespace korvane::render
