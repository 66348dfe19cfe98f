/*
 * Shortens single steps of a move or rotation so that they end on a contact or a right angle, and
 * reports a hold through the return value. Both snap methods work on the state before the step, so
 * the caller passes the current clearances or angle with each call. They compare it with the value
 * kept from the previous call, and a zero step ends the hold.
 */
#include "ui/snapping.h"

#include <cmath>

#include "model/geometry.h"

namespace korvane::ui {

bool clearance_touching(double clearance, bool use_inches) {
  // In inches the limit is wider: 0.001 / 2.54 is about 0.0004 and touches, while a metric 0.001
  // does not.
  const double v = use_inches ? clearance / 2.54 : clearance;
  return std::fabs(v) < 0.0005;
}

bool MoveSnap::snap(double& step, int label, const std::array<double, 4>& clearances,
                    bool use_inches) {
  if (step == 0) {
    state_ = kFree;
    hold_ = 0;
  } else if (state_ == kFree) {
    state_ = kTracking;
  } else if (state_ == kTracking) {
    bool arrived = false;
    // Only a change from apart to touching is an arrival, so a contact that persists after the
    // hold does not start another.
    for (int k = 0; k < 4 && have_previous_; ++k) {
      arrived = arrived || (!clearance_touching(previous_[k], use_inches) &&
                            clearance_touching(clearances[k], use_inches));
    }
    if (arrived) {
      state_ = kHolding;
      hold_ = kSnapHoldSteps;
    }
  } else if (--hold_ <= 0) {
    hold_ = 0;
    state_ = kTracking;
  }
  if (state_ == kTracking && step > 0 && label >= 0 && label < 4) {
    // Moving along the label's direction shrinks its clearance and grows the opposite one; a
    // clearance that would change sign on the way is a contact to stop at.
    const double ahead = clearances[label];
    const double behind = clearances[(label + 2) % 4];
    // A clearance already touching does not cut the step, otherwise an object in contact could not
    // move on. With 0.004 ahead, a step of 0.01 becomes 0.004.
    if (!clearance_touching(ahead, use_inches) && ahead > 0 && ahead < kNoDistance &&
        step > ahead) {
      step = ahead;
    }
    if (!clearance_touching(behind, use_inches) && behind < 0 && step > -behind) {
      step = -behind;
    }
  }
  previous_ = clearances;
  have_previous_ = true;
  return state_ == kHolding;
}

double shown_angle(double degrees) {
  if (!std::isfinite(degrees)) return 0;
  double a = std::fmod(degrees, 360.0);
  if (a < 0) a += 360.0;
  // Rounding can reach a full turn again: 359.97 becomes 360.0 and is returned as 0.
  a = std::round(a * 10.0) / 10.0;
  return a >= 360.0 ? 0.0 : a;
}

bool RotateSnap::snap(double& step, double current_degrees) {
  double exact = std::isfinite(current_degrees) ? std::fmod(current_degrees, 360.0) : 0.0;
  if (exact < 0) exact += 360.0;
  if (step == 0) {
    hold_ = 0;
    previous_ = exact;
    return true;
  }
  if (hold_ > 0) {
    // The call that starts the hold and the next 15 return true; the one after reaches 0 and lets
    // its step through uncut.
    --hold_;
  } else if (exact != previous_) {
    const double shown = shown_angle(exact);
    double target = shown <= 45    ? 0
                    : shown <= 135 ? 90
                    : shown <= 225 ? 180
                    : shown < 315  ? 270
                                   : 360;
    if (target == 0 && exact > 180) target = 360;  // just below a full turn
    // Signed distance to the target: at 85 with a step of 8 it is 5, and the step becomes 5.
    const double remaining = target - exact;
    if (std::fabs(remaining) < kRightAngleTolerance) {
      hold_ = kSnapHoldSteps;
    } else if ((step > 0 && remaining > 0 && remaining <= step) ||
               (step < 0 && remaining < 0 && remaining >= step)) {
      // Only a right angle that lies ahead in the direction of turning stops the rotation.
      step = remaining;
    }
  }
  previous_ = exact;
  return hold_ != 0;
}

}  // namespace korvane::ui
