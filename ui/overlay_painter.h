#pragma once
// The text overlay drawn with Qt: the picture's rows are copied into a QImage (rows padded to
// 4 bytes), QPainter writes the strings there in the application's default font, and the rows
// are copied back. Needs a QGuiApplication (the headless runner starts an offscreen one).
// Thread-safety: keeps no state; it paints only on its own QImage, which Qt allows off the GUI
// thread too.

#include "core/overlay_painter.h"

class QImage;

namespace korvane {

// Writes the overlay strings onto an image of the picture's size, top row first; the video
// window stamps its own copy of each picture with it. REQUIRES: an image QPainter can paint on.
void PaintOverlay(QImage& image, const CameraSettings& settings, const CalendarTime& now);

class QtOverlayPainter : public OverlayPainter {
 public:
  void Draw(Picture& picture, const CameraSettings& settings, const CalendarTime& now) override;
};

}  // namespace korvane
