// Picture acquisition: the fetch thread, decoding and distributing a picture, the address and
// the window operations that follow a new picture.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

bool IsGreyFormat(PictureFormat format) { return GreyLevelsOfFormat(format) != 0; }

// The display and test pictures of a decoded full-colour picture for the formats `out` names.
void ConvertDecoded(DecodedPicture& out) {
  if (IsGreyFormat(out.display_format)) {
    ConvertToFormatFrom(out.full, out.display, out.display_format);
  } else {
    out.display.Clear();
  }
  if (!IsGreyFormat(out.test_format)) {
    // A full-colour test reads picture_current itself.
    out.test.Clear();
  } else if (out.test_format == out.display_format) {
    out.test.CopyFrom(out.display);
  } else {
    ConvertToFormatFrom(out.full, out.test, out.test_format);
  }
}

}  // namespace

uint64_t HashOfBytes(const uint8_t* bytes, size_t size) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes), size));
}

void QZ_IPcamera::DecodePicture(const uint8_t* bytes, size_t size, bool is_jpeg,
                                DecodedPicture& out) {
  out.damaged = false;
  out.decoded =
      is_jpeg ? DecodeJpeg(bytes, size, out.full, &out.damaged) : DecodeBmp(bytes, size, out.full);
  if (out.decoded) ConvertDecoded(out);
}

void QZ_IPcamera::FetchPicture(const FetchOrder& order) {
  ByteBuffer body;
  {
    // Empty when an abandoned fetch still holds it.
    MutexLock guard(lock_);
    body.swap(fetch_buffer);
  }
  std::string why;
  bool ok = program.services.http->GetExplained(order.url, body, why);
  if (ok && body.size() > static_cast<size_t>(INT32_MAX)) {
    ok = false;
    why = "too large";
  }
  std::optional<uint64_t> hash;
  // Only the frozen check wants it: a camera without it pays nothing per picture.
  if (ok && order.hash_wanted) hash = HashOfBytes(body.data(), body.size());
  DecodedPicture picture;
  if (ok) {
    // Decoding and converting are the bulk of a picture's work; here they keep the main
    // thread's heartbeat short. Taking the buffers may wait while other cameras' pictures wait
    // for the heartbeat, so no camera lock is held.
    const std::shared_ptr<DecodeBufferPool> buffers = program.decode_buffers;
    picture = buffers->Take();
    picture.display_format = order.display_format;
    picture.test_format = order.test_format;
    DecodePicture(body.data(), body.size(), order.is_jpeg, picture);
  }
  MutexLock guard(lock_);
  --fetch_threads_running;
  // Given up by the watchdog, which counted it as failed: a newer fetch may be running, whose
  // flags and buffers are not ours, and the failure must not count twice.
  if (order.generation != fetch_generation) {
    program.decode_buffers->Give(std::move(picture));
    return;
  }
  if (ok) {
    // What was there is a picture dropped without being taken over.
    std::swap(picture_decoded, picture);
    fetch_length = static_cast<int32_t>(body.size());
    // The ring's copy is made on the main thread, which also frees the pictures the ring lets
    // go: one heap holds them all and a copy takes the place of the one it replaces. A copy
    // made here would land in this worker's heap and leave holes in the others.
    ReturnFetchedBody();
    if (order.keep_bytes && picture_decoded.decoded) {
      fetched_body.swap(body);
      fetched_bytes_epoch = order.ring_epoch;
    }
    fetch_hash = hash;
    new_picture = true;
  } else {
    fetch_failed = true;
    fetch_error = why;
    new_picture = false;
    ++failed_fetches;
  }
  program.decode_buffers->Give(std::move(picture));
  body.clear();
  if (fetch_buffer.capacity() == 0 && WorthKeeping(body, static_cast<size_t>(fetch_length))) {
    fetch_buffer.swap(body);
    fetch_capacity = static_cast<int32_t>(fetch_buffer.capacity() <= static_cast<size_t>(INT32_MAX)
                                              ? fetch_buffer.capacity()
                                              : INT32_MAX);
  }
  fetch_busy = false;
}

void QZ_IPcamera::DropNewPicture() {
  MutexLock guard(lock_);
  new_picture = false;
  ReturnFetchedBody();
  program.decode_buffers->Give(std::move(picture_decoded));
}

void QZ_IPcamera::ProcessPicture() {
  MutexLock guard(lock_);
  // After the swaps below it holds the pictures replaced: they go back as spare buffers.
  DecodedPicture arrived = std::move(picture_decoded);
  new_picture = false;
  TakeOverPicture(arrived);
  if (arrived.decoded) KeepForLater(fetched_body, fetched_bytes_epoch);
  ReturnFetchedBody();
  program.decode_buffers->Give(std::move(arrived));
}

void QZ_IPcamera::TakeOverDownload(const uint8_t* bytes, size_t size) {
  MutexLock guard(lock_);
  picture_decoded.display_format = settings().display_format;
  picture_decoded.test_format = settings().test_format;
  DecodePicture(bytes, size, picture_is_jpeg, picture_decoded);
  ProcessPicture();
}

bool QZ_camera0::FetchBusy() const {
  MutexLock guard(lock_);
  return fetch_busy;
}

int QZ_camera0::FetchesRunning() const {
  MutexLock guard(lock_);
  return fetch_threads_running;
}

bool QZ_camera0::TestBusy() const {
  MutexLock guard(lock_);
  return test_busy;
}

bool QZ_camera0::PictureWaiting() const {
  MutexLock guard(lock_);
  return new_picture;
}

void QZ_IPcamera::ReturnFetchedBody() {
  MutexLock guard(lock_);
  fetched_body.clear();
  if (fetch_buffer.capacity() == 0 &&
      WorthKeeping(fetched_body, static_cast<size_t>(fetch_length))) {
    fetch_buffer.swap(fetched_body);
    fetch_capacity = static_cast<int32_t>(std::min<size_t>(fetch_buffer.capacity(), INT32_MAX));
  }
  fetched_body.Release();
}

void QZ_IPcamera::TakeOverPicture(DecodedPicture& arrived) {
  if (!arrived.decoded) {
    // The display picture keeps its size but loses its pixels; the others stay as they were.
    // A lost camera's window keeps showing the last good picture, greyed.
    if (settings().health_alerts && health.lost()) return;
    picture_fetched.pixels.clear();
    if (video_window) {
      video_window->SetNoPicture();
      video_window->Repaint();
    }
    return;
  }
  // The formats were changed while the picture was on its way.
  if (arrived.display_format != settings().display_format ||
      arrived.test_format != settings().test_format) {
    arrived.display_format = settings().display_format;
    arrived.test_format = settings().test_format;
    ConvertDecoded(arrived);
  }
  // The arrived buffers become the camera's pictures, and the pictures they replace the
  // buffers the next fetch decodes into: nothing is copied.
  std::swap(picture_current.Replace(), arrived.full);
  // A full-colour test picture would be a copy of the current one: tests read that instead.
  test_is_current = !IsGreyFormat(settings().test_format);
  std::swap(picture_test.Replace(), arrived.test);
  figures_picture_new = true;
  const Picture* shown = &*picture_current;
  if (IsGreyFormat(settings().display_format)) {
    std::swap(picture_fetched, arrived.display);
    shown = &picture_fetched;
  }
  // Cheap when nothing is stale; checked at every picture because a result still pending when
  // the size changed keeps them one picture longer.
  ForgetPicturesOfOtherSizes();
  ShowDisplayPicture(*shown);
  picture_width = shown->width;
  picture_height = shown->height;
  picture_ready = true;
  picture_shown = true;
  if (settings().show_difference && settings().difference_no_flicker && settings().detection_active)
    return;
  RefreshWindow();
}

void QZ_IPcamera::KeepForLater(const ByteBuffer& body, uint32_t epoch) {
  current_sequence = ++picture_sequence;
  const int before = HeldPrePictures(settings().pre_pictures);
  if (before == 0) {
    // Switched off: the memory goes at once.
    if (pre_ring.size() > 0) pre_ring.Clear();
    return;
  }
  // Fetched before the ring was emptied (another address, preview stopped and started again):
  // it belongs to the pictures forgotten then.
  if (body.empty() || epoch != pre_ring.epoch()) return;
  // The oldest goes first, so the copy below can take its memory.
  pre_ring.MakeRoom(before, body.size());
  RingPicture kept;
  kept.sequence = current_sequence;
  kept.arrived_ms = program.services.clock->NowMs();
  kept.arrived_at = program.services.clock->LocalNow();
  kept.width = picture_current->width;
  kept.height = picture_current->height;
  kept.is_jpeg = picture_is_jpeg;
  // An exact copy: the download buffer grows by doubling and goes on to the next fetch.
  kept.bytes = std::make_shared<const std::vector<uint8_t>>(body.data(), body.data() + body.size());
  pre_ring.Add(std::move(kept), before);
}

void QZ_IPcamera::ForgetPicturesOfOtherSizes() {
  MutexLock guard(lock_);
  // A running test, or a result not yet handled, still reads them.
  if (test_busy || detected_now || difference_ready) return;
  // A detecting camera's reference tells the next test that the size changed; that test takes
  // a new one.
  const int width = picture_current->width, height = picture_current->height;
  const auto other_size = [width, height](const Picture& picture) {
    return picture.width != width || picture.height != height;
  };
  if (!settings().detection_active && other_size(*picture_reference))
    picture_reference.Replace().Clear();
  // In full colour the window shows picture_current; picture_fetched then holds at most a
  // difference picture shown before.
  for (Picture* stale :
       {&picture_detected, &picture_previous_reference, &picture_difference, &picture_fetched}) {
    if (other_size(*stale)) stale->Clear();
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
  if (!video_window->DrawsOverlay() && settings().overlay_in_window &&
      (settings().overlay_show_text || settings().overlay_show_time ||
       settings().overlay_show_date) &&
      program.services.overlay && display.HasData()) {
    // The window shows the text; the stored picture stays clean.
    Picture shown;
    shown.CopyFrom(display);
    const CalendarTime now = program.services.clock->LocalNow();
    if (shown.bits == 24) {
      program.services.overlay->Draw(shown, settings(), now);
    } else {
      DrawOverlayInGrey(*program.services.overlay, shown, settings(), now);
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
  } else if (settings().own_window_size) {
    width = settings().window_width;
    height = settings().window_height;
  } else {
    width = picture_width;
    height = picture_height;
  }
}

void QZ_IPcamera::SetAddress(const std::string& url, const std::string& name, bool own_size,
                             int width, int height, int16_t interval_s, bool never_show) {
  // Pictures of another address never begin this one's videos.
  if (url != settings().camera_url) pre_ring.Clear();
  EditSettings([&](CameraSettings& s) {
    s.camera_url = url;
    s.picture_name = name;
    s.own_window_size = own_size;
    s.window_width = width;
    s.window_height = height;
    s.preview_interval_s = interval_s;
    s.never_show_window = never_show;
  });
  picture_is_jpeg = IsJpegPictureName(settings().picture_name);
  if (!video_window && program.services.windows) {
    video_window = program.services.windows->Create(*this);
  }
}

void QZ_IPcamera::UpdateWindowTitle() {
  if (video_window) video_window->SetTitle(GetShownName());
}

void QZ_IPcamera::SetWindowTitle(const std::string& title) {
  if (!video_window) return;
  video_window->SetTitle(title);
  video_window->Repaint();
}

void QZ_IPcamera::ResetWindowTitle() { SetWindowTitle(GetShownName()); }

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
