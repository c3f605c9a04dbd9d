#pragma once
// Draws the camera's text overlay (user text, date, time) into a 24-bit picture.
// Thread-safety: implementations keep no state, so pictures may be stamped on worker threads
// too (the mail picture of the test thread, the e-mail and FTP captures).

#include "platform/clock.h"

namespace korvane {

struct Picture;
struct CameraSettings;

class OverlayPainter {
 public:
  virtual ~OverlayPainter() = default;
  // Stamps the overlay items that are on into picture at time `now`; pictures that are not
  // 24-bit or hold no pixels stay unchanged.
  virtual void Draw(Picture& picture, const CameraSettings& settings, const CalendarTime& now) = 0;
};

}  // namespace korvane
