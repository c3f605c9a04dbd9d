#pragma once
// How long one heartbeat may spend taking arrived pictures over (showing them, starting their
// tests). Pictures that do not fit wait for the next heartbeat, which starts with the first of
// them, so a window thread with many fast cameras stays responsive and no camera is starved.
// The first picture of a heartbeat is always taken. A limit of zero (the default) never defers.
// Main thread only.

#include <chrono>
#include <memory>

namespace korvane {

class QZ_IPcamera;

class PictureBudget {
 public:
  using Clock = std::chrono::steady_clock;

  void SetLimit(std::chrono::nanoseconds limit) { limit_ = limit; }

  // The camera the heartbeat about to start visits first: the first one left waiting by the
  // previous heartbeat, if any (null: from the start of the table).
  std::shared_ptr<const QZ_IPcamera> FirstWaiting() const { return first_waiting_.lock(); }

  void StartHeartbeat() {
    started_ = Clock::now();
    taken_ = 0;
    first_waiting_.reset();
  }

  // Whether camera takes its arrived picture in this heartbeat.
  bool TakesPicture(const std::weak_ptr<const QZ_IPcamera>& camera) {
    if (limit_.count() > 0 && taken_ > 0 && Clock::now() - started_ >= limit_) {
      if (first_waiting_.expired()) first_waiting_ = camera;
      return false;
    }
    ++taken_;
    return true;
  }

 private:
  std::chrono::nanoseconds limit_{0};
  Clock::time_point started_{};
  int taken_ = 0;
  std::weak_ptr<const QZ_IPcamera> first_waiting_;
};

}  // namespace korvane
