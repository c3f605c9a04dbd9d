#pragma once
// The pictures a camera downloaded last, kept as the camera sent them (JPEG or BMP bytes, not
// decoded pixels) with the time each was taken over, so that a detection's video, pictures and
// e-mail can begin before the moment the motion was seen. The newest picture is kept too: the
// pictures before a given one are those with a smaller sequence number. All pictures in the
// ring have one size; a picture of another size empties it first.
// Thread-safety: main thread only. Fetch threads copy their bytes and hand them over under the
// camera lock, like the decoded picture.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "media/picture.h"
#include "platform/clock.h"

namespace korvane {

// pre_pictures is held at this many.
inline constexpr int kMaxPrePictures = 30;
// The setting as the ring keeps it: 0..kMaxPrePictures.
int HeldPrePictures(int32_t setting);

struct RingPicture {
  uint64_t sequence = 0;    // the camera's count of pictures taken over
  uint32_t arrived_ms = 0;  // millisecond counter when it was taken over
  CalendarTime arrived_at;  // local time then, for its overlay and file name
  int32_t width = 0;
  int32_t height = 0;
  bool is_jpeg = true;
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // shared with jobs that send them
};

class PictureRing {
 public:
  // Adds the newest picture and keeps at most `before` pictures besides it (0: keeps nothing).
  void Add(RingPicture picture, int before);
  // Lets go of the oldest pictures until one more can be added with the same `before`.
  void MakeRoom(int before);
  // Forgets every picture. Bytes fetched before a Clear carry an older epoch and are not added.
  void Clear();
  // The last `count` pictures with a sequence number below `sequence`, oldest first.
  std::vector<RingPicture> Before(uint64_t sequence, int count) const;
  size_t size() const { return pictures_.size(); }
  // The bytes the pictures hold.
  size_t bytes() const { return bytes_; }
  uint32_t epoch() const { return epoch_; }

 private:
  void DropOldest();

  std::deque<RingPicture> pictures_;
  size_t bytes_ = 0;
  uint32_t epoch_ = 0;
};

// The picture of a ring entry in 24-bit colour; false when its bytes are no picture.
bool DecodeRingPicture(const RingPicture& picture, Picture& out);

// What keeping `before` pictures besides the newest costs when each holds about
// `picture_bytes`.
inline uint64_t RingCostBytes(int before, uint64_t picture_bytes) {
  return before <= 0 ? 0 : static_cast<uint64_t>(before + 1) * picture_bytes;
}

}  // namespace korvane
