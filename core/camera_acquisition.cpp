// Picture acquisition: the fetch thread, decoding and distributing a picture, the address and
// the window operations that follow a new picture.

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/camera.h"
#include "core/overlay_painter.h"
#include "core/program_state.h"
#include "media/bmp.h"
#include "media/jpeg_decoder.h"
#include "platform/http_getter.h"

namespace korvane {

namespace {

// A spare download buffer is kept for the next fetch unless it is far larger than the pictures
// the camera sends now: one huge or refused body must not pin its memory.
constexpr size_t kSpareSlackBytes = 1u << 20;

bool WorthKeeping(const ByteBuffer& buffer, size_t picture_bytes) {
  return buffer.capacity() <= 2 * picture_bytes + kSpareSlackBytes;
}

}  // namespace

void QZ_IPcamera::FetchPicture(uint32_t generation) {
  ByteBuffer body;
  {
    // Empty when an abandoned fetch still holds it.
    std::lock_guard<std::recursive_mutex> guard(lock);
    body.swap(download_buffer);
  }
  const bool ok = program.services.http->Get(camera_url, body);
  std::lock_guard<std::recursive_mutex> guard(lock);
  --fetch_threads_running;
  // Given up by the watchdog, which counted it as failed: a newer fetch may be running, whose
  // flags are not ours, and the failure must not count twice.
  if (generation != fetch_generation) return;
  if (ok && body.size() <= static_cast<size_t>(INT32_MAX)) {
    // The downloaded bytes become the picture's without a copy; the previous picture's buffer
    // is the next download's.
    fetch_buffer.swap(body);
    fetch_length = static_cast<int32_t>(fetch_buffer.size());
    fetch_capacity = static_cast<int32_t>(fetch_buffer.capacity() <= static_cast<size_t>(INT32_MAX)
                                              ? fetch_buffer.capacity()
                                              : INT32_MAX);
    new_picture = true;
  } else {
    fetch_failed = true;
    new_picture = false;
    ++failed_fetches;
  }
  body.clear();
  if (download_buffer.capacity() == 0 && WorthKeeping(body, static_cast<size_t>(fetch_length))) {
    download_buffer.swap(body);
  }
  fetch_busy = false;
}

void QZ_IPcamera::ProcessPicture() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  const bool decoded = picture_is_jpeg
                           ? DecodeJpeg(fetch_buffer.data(), fetch_length, picture_fetched)
                           : DecodeBmp(fetch_buffer.data(), fetch_length, picture_fetched);
  if (!decoded) {
    if (video_window) {
      video_window->SetNoPicture();
      video_window->Repaint();
    }
    return;
  }
  const Picture* shown = &picture_fetched;
  // A full-colour test picture would be a copy of the current one: tests read that instead.
  test_is_current = GreyLevelsOfFormat(test_format) == 0;
  if (test_is_current) picture_test.Clear();
  if (display_format == 0) {
    // Full colour on screen too: the decoded rows become the current picture without a copy,
    // and the window is handed that. picture_fetched stays the buffer the next picture is
    // decoded into.
    std::swap(picture_current, picture_fetched);
    shown = &picture_current;
    if (!test_is_current) ConvertToFormatFrom(picture_current, picture_test, test_format);
  } else {
    picture_current.CopyFrom(picture_fetched);
    // The test picture is converted straight from the full-colour one, without a copy first.
    if (!test_is_current && display_format != test_format) {
      ConvertToFormatFrom(picture_current, picture_test, test_format);
    }
    ConvertToFormat(picture_fetched, display_format);
    if (!test_is_current && display_format == test_format) picture_test.CopyFrom(picture_fetched);
  }
  // Cheap when nothing is stale; checked at every picture because a result still pending when
  // the size changed keeps them one picture longer.
  ForgetPicturesOfOtherSizes();
  ShowDisplayPicture(*shown);
  picture_width = shown->width;
  picture_height = shown->height;
  picture_ready = true;
  picture_shown = true;
  if (show_difference && difference_no_flicker && detection_active) return;
  RefreshWindow();
}

void QZ_IPcamera::ForgetPicturesOfOtherSizes() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // A running test, or a result not yet handled, still reads them.
  if (test_busy || detected_now || difference_ready) return;
  // A detecting camera's reference tells the next test that the size changed; that test takes
  // a new one.
  Picture* reference = detection_active ? nullptr : &picture_reference;
  for (Picture* stale :
       {&picture_detected, reference, &picture_previous_reference, &picture_difference}) {
    if (stale &&
        (stale->width != picture_current.width || stale->height != picture_current.height)) {
      stale->Clear();
    }
  }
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
  if (!video_window->DrawsOverlay() && overlay_in_window &&
      (overlay_show_text || overlay_show_time || overlay_show_date) && program.services.overlay &&
      display.HasData()) {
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
  if (program.settings.windows_combined && program.combined_width > 0 &&
      program.combined_height > 0) {
    width = program.combined_width;
    height = program.combined_height;
  } else if (own_window_size) {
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
