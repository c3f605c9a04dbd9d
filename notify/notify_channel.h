#pragma once
// One notification channel behind one seam: a notification in, how its delivery went out. The
// notifier runs every channel on its own thread; the outbox retries what may yet arrive.
// Thread-safety: Deliver is called on one thread at a time; it may wait on the network.
// Abort from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "core/notifications.h"

namespace korvane {

struct Delivery {
  enum class Outcome {
    kDelivered,
    kRetry,    // the server could not be reached or failed for now: worth another try
    kRefused,  // the server said no for good
  };
  Outcome outcome = Outcome::kDelivered;
  // The server's words (status and the start of its answer) or the network error, without
  // secrets; "delivered" and the status when it arrived.
  std::string detail;
};

class NotifyChannel {
 public:
  virtual ~NotifyChannel() = default;
  // "webhook", "ntfy", ...: the action name in the event log and the outbox.
  virtual const char* Name() const = 0;
  // Whether the channel sends a picture (the notifier encodes one only then).
  virtual bool SendsPicture() const = 0;
  // jpeg: the detected picture, empty when there is none.
  virtual Delivery Deliver(const Notification& notification, const std::vector<uint8_t>& jpeg) = 0;
  // Ends a delivery under way soon, and every later one at once (the program ends). Any thread.
  virtual void Abort() {}
};

}  // namespace korvane
