/*
 * With Qt, turns image files into masks and masks into PNG images; without Qt, the same functions
 * only return errors, and MaskImagesAvailable tells which build this is. A mask holds one byte per
 * pixel, row by row from the top, 1 for a tested pixel. FetchPictureSize gets one picture over
 * HTTP and decodes it as JPEG or BMP, chosen by the picture name, to learn its width and height.
 */
#include "app/korvane/config_mask.h"

#include <cstdint>
#include <vector>

#include "core/camera.h"
#include "media/bmp.h"
#include "media/jpeg_decoder.h"
#include "platform/http_getter.h"

#ifdef KORVANE_WITH_QTGUI
#include <QImage>
#include <QImageReader>
#include <QString>
#endif

namespace korvane {

#ifdef KORVANE_WITH_QTGUI

bool MaskImagesAvailable() { return true; }

Status MaskFromImage(const std::string& path, Mask& mask) {
  QImageReader reader(QString::fromStdString(path));
  QImage image = reader.read();
  if (image.isNull()) {
    return Status::Error("cannot read the image " + path + ": " +
                         reader.errorString().toStdString());
  }
  // Checked before the conversion below; the product is taken in 64 bits, so two large dimensions
  // cannot overflow int.
  if (static_cast<int64_t>(image.width()) * image.height() > kMaxPicturePixels) {
    return Status::Error("the image " + path + " is larger than any camera picture");
  }
  // ARGB32 gives one 32-bit QRgb per pixel whatever the file's own format, so every row below is
  // read the same way.
  image = image.convertToFormat(QImage::Format_ARGB32);
  Mask made;
  made.width = image.width();
  made.height = image.height();
  made.bytes.resize(static_cast<size_t>(made.width) * made.height);
  for (int y = 0; y < made.height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < made.width; ++x) {
      const QRgb pixel = row[x];
      // Any colour channel above zero makes a pixel non-black; example: red 1, green 0, blue 0
      // with alpha 255 is tested, while pure black or any pixel with alpha 0 is not.
      const bool black = qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
      made.bytes[static_cast<size_t>(y) * made.width + x] = (!black && qAlpha(pixel) > 0) ? 1 : 0;
    }
  }
  // mask changes only here, so every failure above leaves it as it was.
  mask = std::move(made);
  return Status::Ok();
}

Status MaskToImage(const Mask& mask, const std::string& path) {
  QImage image(mask.width, mask.height, QImage::Format_Grayscale8);
  for (int y = 0; y < mask.height; ++y) {
    uchar* row = image.scanLine(y);
    for (int x = 0; x < mask.width; ++x) {
      // Only a byte equal to 1 becomes white; every other value is written black.
      row[x] = mask.bytes[static_cast<size_t>(y) * mask.width + x] == 1 ? 255 : 0;
    }
  }
  if (!image.save(QString::fromStdString(path), "PNG")) {
    return Status::Error("cannot write the image " + path);
  }
  return Status::Ok();
}

#else

bool MaskImagesAvailable() { return false; }

Status MaskFromImage(const std::string&, Mask&) {
  return Status::Error("this build of korvane reads no images");
}

Status MaskToImage(const Mask&, const std::string&) {
  return Status::Error("this build of korvane writes no images");
}

#endif

Status FetchPictureSize(const std::string& url, const std::string& picture_name, int& width,
                        int& height) {
  CurlHttpGetter http;
  http.transfer_timeout_s = 30;
  ByteBuffer body;
  // The whole body is fetched before any decoding; a failed fetch gives one error with no detail.
  if (!http.Get(url, body)) {
    return Status::Error("no picture from the camera");
  }
  if (IsJpegPictureName(picture_name)) {
    Picture picture;
    bool damaged = false;
    // A JPEG that decodes gives its size directly from the decoded picture.
    if (DecodeJpeg(body.data(), body.size(), picture, &damaged)) {
      width = picture.width;
      height = picture.height;
      return Status::Ok();
    }
    // A picture cut short still shows its size in its header, but not that the camera works.
    if (damaged) return Status::Error("the camera's picture is damaged (it does not decode whole)");
  } else {
    CBMPFile bmp;
    if (bmp.ReadBmpMemory(body.data(), body.size(), width, height)) return Status::Ok();
  }
  // Reached by a JPEG that fails without being marked damaged, and by a BMP that does not read.
  return Status::Error("the camera's answer is no picture it can decode");
}

}  // namespace korvane
