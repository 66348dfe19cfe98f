// The two snapping rules of the arrow pad: a move stops exactly at contact with a neighbour
// and holds there for 16 steps before it goes on; a rotation stops exactly on every right angle
// and holds there for 16 steps.
#pragma once

#include <array>

namespace korvane::ui {

constexpr int kSnapHoldSteps = 16;
// How close to a right angle (degrees) a rotation counts as standing on it.
constexpr double kRightAngleTolerance = 1e-9;

// Whether a clearance (metres) counts as contact: below 0.0005 in magnitude, in inches of a
// hundredth when imperial units are shown (the value divided by 2.54 first).
bool clearance_touching(double clearance, bool use_inches);

class MoveSnap {
 public:
  enum State { kFree = 0, kTracking = 1, kHolding = 2 };

  // One step of `step` metres (>= 0) in the direction of clearance label `label` (0..3), with
  // the object's four clearances as they are now. A zero step (the arrow released) ends any
  // hold. The step may be cut so that the object lands exactly in contact. Returns true while
  // holding: the caller then does not move the object.
  bool snap(double& step, int label, const std::array<double, 4>& clearances, bool use_inches);

  State state() const { return state_; }
  int hold() const { return hold_; }

 private:
  State state_ = kFree;
  int hold_ = 0;
  std::array<double, 4> previous_{};
  bool have_previous_ = false;
};

class RotateSnap {
 public:
  // One step of `step` degrees (either sign) from the current angle (degrees, any range). A
  // zero step ends the hold and returns true. The right angle nearest to the angle as shown
  // (rounded to 0.1) is the one to stop on: when it lies ahead within the step, the step is cut
  // so that the rotation lands exactly on it; standing on it starts a hold of 16 steps. Returns
  // true while holding: the caller then does not turn the object.
  bool snap(double& step, double current_degrees);

  int hold() const { return hold_; }

 private:
  int hold_ = 0;
  double previous_ = 0;
};

// An angle in degrees as the overlay shows it: brought into [0, 360) and rounded to 0.1
// (360.0 counts as 0).
double shown_angle(double degrees);

}  // namespace korvane::ui
