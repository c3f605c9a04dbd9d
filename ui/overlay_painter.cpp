/*
 * Stamps the camera's overlay strings onto a 24-bit picture with Qt. Draw checks the picture,
 * takes the strings from ComposeOverlay and each position from PlaceOverlay, paints them on a
 * top-row-first QImage copy and copies the rows back. A picture that fails a check or has no
 * strings is left untouched.
 */
#include "ui/overlay_painter.h"

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cstring>

#include "actions/overlay_text.h"
#include "core/camera_settings.h"
#include "media/picture.h"

namespace korvane {

namespace {

// Colours are stored red in the low byte.
QColor ColourOf(uint32_t value) {
  // Example: 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

}  // namespace

void QtOverlayPainter::Draw(Picture& picture, const CameraSettings& settings,
                            const CalendarTime& now) {
  if (picture.bits != 24 || picture.width <= 0 || picture.height <= 0) return;
  const size_t row_bytes = picture.RowBytes();
  const size_t height = static_cast<size_t>(picture.height);
  if (picture.pixels.size() < row_bytes * height) return;
  const std::vector<OverlayString> strings = ComposeOverlay(settings, now);
  if (strings.empty()) return;

  QImage image(picture.width, picture.height, QImage::Format_BGR888);
  if (image.isNull()) return;  // no drawing surface: the picture stays as it is
  // The picture runs bottom row first, the image top row first.
  for (size_t row = 0; row < height; ++row) {
    std::memcpy(image.scanLine(static_cast<int>(height - 1 - row)),
                picture.pixels.data() + row * row_bytes, row_bytes);
  }
  {
    // The painter lives only in this block, so its painting has ended before the rows are copied
    // back below.
    QPainter painter(&image);
    const QFontMetrics metrics(painter.font());
    const QColor text_colour = ColourOf(settings.overlay_text_colour);
    const QColor back_colour = ColourOf(settings.overlay_back_colour);
    for (const OverlayString& item : strings) {
      const QString text = QString::fromUtf8(item.text.data(), static_cast<int>(item.text.size()));
      const int w = metrics.horizontalAdvance(text);
      const int h = metrics.height();
      const OverlayPoint at = PlaceOverlay(item.position, picture.width, picture.height, w, h);
      if (!settings.overlay_transparent) painter.fillRect(at.x, at.y, w, h, back_colour);
      painter.setPen(text_colour);
      // PlaceOverlay gives the top left of the text box while drawText takes the baseline, hence
      // the added ascent.
      painter.drawText(at.x, at.y + metrics.ascent(), text);
    }
  }
  for (size_t row = 0; row < height; ++row) {
    std::memcpy(picture.pixels.data() + row * row_bytes,
                image.constScanLine(static_cast<int>(height - 1 - row)), row_bytes);
  }
}

}  // namespace korvane
