#pragma once
// The quiet time between two notifications: a camera's own and the program-wide one. A
// notification goes out only when both have passed since the last one sent; the ones held back
// are counted per camera and told in that camera's next one.
// Thread-safety: main thread.

#include <cstdint>
#include <map>

namespace korvane {

class NotifyCooldown {
 public:
  struct Decision {
    bool send = true;
    int32_t more = 0;           // held back since this camera's last one sent
    int64_t more_since_ms = 0;  // the first of those
  };
  // now_ms: epoch milliseconds; camera_s, all_s: the two quiet times in seconds (0 = none).
  Decision Admit(uint32_t camera_id, int64_t now_ms, int32_t camera_s, int32_t all_s);

 private:
  struct Held {
    bool sent = false;
    int64_t last_sent_ms = 0;
    int32_t more = 0;
    int64_t first_held_ms = 0;
  };
  std::map<uint32_t, Held> cameras_;
  bool any_sent_ = false;
  int64_t last_sent_ms_ = 0;
};

}  // namespace korvane
