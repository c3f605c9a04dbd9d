#include "core/notify_cooldown.h"

namespace korvane {

NotifyCooldown::Decision NotifyCooldown::Admit(uint32_t camera_id, int64_t now_ms, int32_t camera_s,
                                               int32_t all_s) {
  Held& held = cameras_[camera_id];
  // A clock set back counts as time passed: a wrong clock must not silence a camera.
  const auto passed = [now_ms](bool sent, int64_t last, int32_t seconds) {
    return !sent || seconds <= 0 || now_ms < last || now_ms - last >= int64_t{seconds} * 1000;
  };
  Decision decision;
  if (!passed(held.sent, held.last_sent_ms, camera_s) || !passed(any_sent_, last_sent_ms_, all_s)) {
    if (held.more == 0) held.first_held_ms = now_ms;
    ++held.more;
    decision.send = false;
    return decision;
  }
  decision.more = held.more;
  decision.more_since_ms = held.first_held_ms;
  held = Held{true, now_ms, 0, 0};
  any_sent_ = true;
  last_sent_ms_ = now_ms;
  return decision;
}

}  // namespace korvane
