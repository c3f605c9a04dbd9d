/*
 * Lets picture work run until the heartbeat's time limit passes, then refuses it and remembers the
 * first camera refused.
 */
#include "core/picture_budget.h"

#include "core/camera.h"

namespace korvane {

bool PictureBudget::HasTimeFor(const QZ_IPcamera& camera) {
  // The taken_ check lets a heartbeat's first piece of work run even when the limit has already
  // passed.
  if (limit_.count() > 0 && taken_ > 0 && Clock::now() - started_ >= limit_) {
    if (first_waiting_.expired()) first_waiting_ = camera.weak_from_this();
    return false;
  }
  ++taken_;
  return true;
}

}  // namespace korvane
