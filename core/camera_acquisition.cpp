// Picture acquisition: the fetch thread, decoding and distributing a picture, the address and
// the window operations that follow a new picture.

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/camera.h"
#include "core/overlay_painter.h"
#include "core/program_state.h"
#include "media/bmp.h"
#include "media/jpeg_decoder.h"
#include "platform/http_getter.h"

namespace korvane {

void QZ_IPcamera::FetchPicture(uint32_t generation) {
  std::vector<uint8_t> body;
  const bool ok = program.services.http->Get(camera_url, body);
  std::lock_guard<std::recursive_mutex> guard(lock);
  --fetch_threads_running;
  if (generation != fetch_generation) {
    // Given up by the watchdog: a newer fetch may be running, whose flags are not ours.
    if (!ok) ++failed_fetches;
    return;
  }
  bool stored = false;
  if (ok) {
    const int32_t length = static_cast<int32_t>(body.size());
    // The buffer is reused; only a larger picture replaces it, by one of twice its size.
    if (!fetch_buffer || fetch_capacity < length) {
      const int64_t capacity = 2 * static_cast<int64_t>(length);
      fetch_buffer.reset(new (std::nothrow) uint8_t[capacity > 0 ? capacity : 1]);
      fetch_capacity = fetch_buffer ? static_cast<int32_t>(capacity) : 0;
    }
    if (fetch_buffer) {
      if (length > 0) std::memcpy(fetch_buffer.get(), body.data(), body.size());
      fetch_length = length;
      new_picture = true;
      stored = true;
    }
  }
  if (!stored) {
    fetch_failed = true;
    new_picture = false;
    if (!ok) ++failed_fetches;  // an allocation failure is not counted
  }
  fetch_busy = false;
}

void QZ_IPcamera::ProcessPicture() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  const bool decoded = picture_is_jpeg
                           ? DecodeJpeg(fetch_buffer.get(), fetch_length, picture_fetched)
                           : DecodeBmp(fetch_buffer.get(), fetch_length, picture_fetched);
  if (!decoded) {
    if (video_window) {
      video_window->SetNoPicture();
      video_window->Repaint();
    }
    return;
  }
  const Picture* shown = &picture_fetched;
  if (display_format == 0) {
    // Full colour on screen too: the decoded rows become the current picture without a copy,
    // and the window is handed that. picture_fetched stays the buffer the next picture is
    // decoded into.
    std::swap(picture_current, picture_fetched);
    shown = &picture_current;
    if (test_format == 0) {
      picture_test.CopyFrom(picture_current);
    } else {
      ConvertToFormatFrom(picture_current, picture_test, test_format);
    }
  } else {
    picture_current.CopyFrom(picture_fetched);
    // The test picture is converted straight from the full-colour one, without a copy first.
    if (display_format != test_format) {
      ConvertToFormatFrom(picture_current, picture_test, test_format);
    }
    ConvertToFormat(picture_fetched, display_format);
    if (display_format == test_format) picture_test.CopyFrom(picture_fetched);
  }
  ShowDisplayPicture(*shown);
  picture_width = shown->width;
  picture_height = shown->height;
  picture_ready = true;
  picture_shown = true;
  if (show_difference && difference_no_flicker && detection_active) return;
  RefreshWindow();
}

namespace {

// A grey picture with the overlay stamped in: the painter draws on full colour, so the grey
// picture is spread through its palette, painted, and the pixels the text changed are turned
// back into grey levels. Unchanged pixels keep their index exactly.
void DrawOverlayInGrey(OverlayPainter& painter, Picture& grey, const CameraSettings& settings,
                       const CalendarTime& now) {
  const size_t count = static_cast<size_t>(grey.width) * grey.height;
  if (grey.pixels.size() < count) return;
  Picture colour;
  colour.width = grey.width;
  colour.height = grey.height;
  colour.bits = 24;
  colour.pixels.resize(count * 3);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t entry = grey.palette[grey.pixels[i]];
    colour.pixels[3 * i] = static_cast<uint8_t>(entry);
    colour.pixels[3 * i + 1] = static_cast<uint8_t>(entry >> 8);
    colour.pixels[3 * i + 2] = static_cast<uint8_t>(entry >> 16);
  }
  const std::vector<uint8_t> before = colour.pixels;
  painter.Draw(colour, settings, now);
  Picture painted_grey;
  ConvertToGreyFrom(colour, painted_grey, 1 << grey.bits);
  if (painted_grey.pixels.size() < count) return;
  for (size_t i = 0; i < count; ++i) {
    if (std::memcmp(&before[3 * i], &colour.pixels[3 * i], 3) != 0) {
      grey.pixels[i] = painted_grey.pixels[i];
    }
  }
}

}  // namespace

void QZ_IPcamera::ShowDisplayPicture(const Picture& display) {
  if (!video_window) return;
  if (overlay_in_window && (overlay_show_text || overlay_show_time || overlay_show_date) &&
      program.services.overlay && display.HasData()) {
    // The window shows the text; the stored picture stays clean.
    Picture shown;
    shown.CopyFrom(display);
    const CalendarTime now = program.services.clock->LocalNow();
    if (shown.bits == 24) {
      program.services.overlay->Draw(shown, *this, now);
    } else {
      DrawOverlayInGrey(*program.services.overlay, shown, *this, now);
    }
    video_window->NewPicture(shown);
  } else {
    video_window->NewPicture(display);
  }
}

void QZ_IPcamera::RefreshWindow() {
  if (!video_window) return;
  if (video_window->IsFullScreen()) {
    video_window->Repaint();
    return;
  }
  int width = 0, height = 0;
  GetPictureSize(width, height);
  video_window->ApplySize(width, height);
}

void QZ_IPcamera::GetPictureSize(int& width, int& height) const {
  if (own_window_size) {
    width = window_width;
    height = window_height;
  } else {
    width = picture_width;
    height = picture_height;
  }
}

void QZ_IPcamera::SetAddress(const std::string& url, const std::string& name, bool own_size,
                             int width, int height, int16_t interval_s, bool never_show) {
  camera_url = url;
  picture_name = name;
  own_window_size = own_size;
  window_width = width;
  window_height = height;
  preview_interval_s = interval_s;
  never_show_window = never_show;
  picture_is_jpeg = IsJpegPictureName(picture_name);
  if (!video_window && program.services.windows) {
    video_window = program.services.windows->Create(*this);
  }
}

void QZ_IPcamera::UpdateWindowTitle() {
  if (video_window) video_window->SetTitle(GetDisplayName());
}

void QZ_IPcamera::SetWindowTitle(const std::string& title) {
  if (!video_window) return;
  video_window->SetTitle(title);
  video_window->Repaint();
}

void QZ_IPcamera::ResetWindowTitle() { SetWindowTitle(GetDisplayName()); }

void QZ_IPcamera::WindowFullScreen() {
  if (video_window && !video_window->IsFullScreen()) video_window->EnterFullScreen(false);
}

void QZ_IPcamera::WindowFit() {
  if (video_window && !video_window->IsFullScreen()) video_window->EnterFullScreen(true);
}

bool QZ_IPcamera::WindowRestore() {
  if (!video_window || !video_window->IsFullScreen()) return false;
  int width = 0, height = 0;
  GetPictureSize(width, height);
  video_window->LeaveFullScreen(false, width, height);
  ResetWindowTitle();
  return true;
}

}  // namespace korvane
