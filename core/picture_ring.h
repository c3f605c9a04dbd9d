#pragma once
// The pictures a camera downloaded last, kept as the camera sent them (JPEG or BMP bytes, not
// decoded pixels) with the time each was taken over, so that a detection's video, pictures and
// e-mail can begin before the moment the motion was seen. The newest picture is kept too: the
// pictures before a given one are those with a smaller sequence number. All pictures in the
// ring have one size; a picture of another size empties it first. Besides their count, the
// pictures are bounded in bytes, per camera and for all cameras of a program together (a
// PictureRingBudget): over either bound the oldest go, and each ring keeps at least its newest.
// Thread-safety: main thread only, except that a ring may end on any thread (a camera lives
// until its last worker lets go of it). Fetch threads copy their bytes and hand them over under
// the camera lock, like the decoded picture.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "media/picture.h"
#include "platform/clock.h"
#include "platform/mutex.h"

namespace korvane {

// pre_pictures is held at this many.
inline constexpr int kMaxPrePictures = 30;
// The setting as the ring keeps it: 0..kMaxPrePictures.
int HeldPrePictures(int32_t setting);

// The bytes a camera's ring may hold, and all rings of a program together.
inline constexpr size_t kRingBytesPerCamera = size_t{128} << 20;
inline constexpr size_t kRingBytesProgram = size_t{1024} << 20;

struct RingPicture {
  uint64_t sequence = 0;    // the camera's count of pictures taken over
  uint64_t order = 0;       // when it was added, across the program's rings
  uint32_t arrived_ms = 0;  // millisecond counter when it was taken over
  CalendarTime arrived_at;  // local time then, for its overlay and file name
  int32_t width = 0;
  int32_t height = 0;
  bool is_jpeg = true;
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // shared with jobs that send them
};

class PictureRing;

// The rings of one program: together they stay within limit bytes, the oldest picture of any
// ring going first.
class PictureRingBudget {
 public:
  explicit PictureRingBudget(size_t limit = kRingBytesProgram) : limit_(limit) {}
  PictureRingBudget(const PictureRingBudget&) = delete;
  PictureRingBudget& operator=(const PictureRingBudget&) = delete;
  size_t bytes() const;
  // Takes effect at the next picture added.
  void set_limit(size_t limit);

 private:
  friend class PictureRing;
  void Join(PictureRing* ring);
  void Leave(PictureRing* ring);
  // A ring's bytes changed by delta; returns the order of a picture added now.
  uint64_t Changed(int64_t delta);
  // Drops the oldest pictures across rings until within the limit.
  void Enforce();

  mutable Mutex mutex_;
  std::vector<PictureRing*> rings_ GUARDED_BY(mutex_);
  size_t bytes_ GUARDED_BY(mutex_) = 0;
  size_t limit_ GUARDED_BY(mutex_);
  uint64_t next_order_ GUARDED_BY(mutex_) = 0;
};

class PictureRing {
 public:
  PictureRing() = default;
  ~PictureRing();
  PictureRing(const PictureRing&) = delete;
  PictureRing& operator=(const PictureRing&) = delete;
  // Counts this ring in budget (once, before the first picture), and bounds it by limit bytes.
  void Join(PictureRingBudget* budget, size_t limit = kRingBytesPerCamera);
  // Adds the newest picture and keeps at most `before` pictures besides it (0: keeps nothing).
  void Add(RingPicture picture, int before);
  // Lets go of the oldest pictures until one more of incoming bytes can be added with the same
  // `before`.
  void MakeRoom(int before, size_t incoming = 0);
  // Forgets every picture. Bytes fetched before a Clear carry an older epoch and are not added.
  void Clear();
  // The last `count` pictures with a sequence number below `sequence`, oldest first.
  std::vector<RingPicture> Before(uint64_t sequence, int count) const;
  size_t size() const { return pictures_.size(); }
  // The bytes the pictures hold.
  size_t bytes() const { return bytes_; }
  uint32_t epoch() const { return epoch_; }

 private:
  friend class PictureRingBudget;
  void DropOldest();

  std::deque<RingPicture> pictures_;
  size_t bytes_ = 0;
  uint32_t epoch_ = 0;
  PictureRingBudget* budget_ = nullptr;
  size_t limit_ = kRingBytesPerCamera;
};

// The picture of a ring entry in 24-bit colour; false when its bytes are no picture.
bool DecodeRingPicture(const RingPicture& picture, Picture& out);

// What keeping `before` pictures besides the newest costs when each holds about
// `picture_bytes`.
inline uint64_t RingCostBytes(int before, uint64_t picture_bytes) {
  return before <= 0 ? 0 : static_cast<uint64_t>(before + 1) * picture_bytes;
}

}  // namespace korvane
