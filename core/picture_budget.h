#pragma once
// How long one heartbeat may spend on pictures: taking arrived ones over (showing them,
// starting their tests) and starting fetches. Work that does not fit waits for the next
// heartbeat, which starts with the first camera left waiting, so a window thread with many
// fast cameras stays responsive and no camera is starved. The first piece of work of a
// heartbeat always runs. A limit of zero (the default) never defers.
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

  // Whether camera's picture work fits in this heartbeat.
  bool HasTimeFor(const QZ_IPcamera& camera);

 private:
  std::chrono::nanoseconds limit_{0};
  Clock::time_point started_{};
  int taken_ = 0;
  std::weak_ptr<const QZ_IPcamera> first_waiting_;
};

}  // namespace korvane
