#pragma once
// The buffers fetch threads decode into, shared by all cameras. A decoded picture holds a place
// from its decode until the heartbeat takes it over or drops it; then the buffers of the
// pictures it replaced come back as spares. Cameras polled together thus need as many sets of
// buffers as pictures wait between two heartbeats, not one set per camera.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/picture.h"

namespace korvane {

class DecodeBufferPool;

// The place a decoded picture holds in the pool; given up when it is released, moved from or
// destroyed, so a picture dropped anywhere (a deleted camera) frees its place too.
class DecodeSlot {
 public:
  DecodeSlot() = default;
  DecodeSlot(DecodeSlot&& other) noexcept : pool_(std::move(other.pool_)) {}
  DecodeSlot& operator=(DecodeSlot&& other) noexcept;
  ~DecodeSlot() { Release(); }
  void Release();

 private:
  friend class DecodeBufferPool;
  std::shared_ptr<DecodeBufferPool> pool_;
};

// A picture the fetch thread decoded and converted for the formats it was started with; the
// tick takes its pictures over by swapping buffers.
struct DecodedPicture {
  bool decoded = false;  // false: the bytes were no picture
  bool damaged = false;  // not decoded because the picture was cut short or corrupt
  PictureFormat display_format = PictureFormat::kColour24;
  PictureFormat test_format = PictureFormat::kColour24;
  Picture full;     // 24 bits; becomes picture_current
  Picture display;  // in a grey display format; else empty
  Picture test;     // in a grey test format; else empty
  DecodeSlot slot;
};

class DecodeBufferPool : public std::enable_shared_from_this<DecodeBufferPool> {
 public:
  // `places` pictures may be out at once; a decode waits for a place at most `longest_wait`,
  // then goes ahead regardless: a late heartbeat delays pictures, it never stops them.
  DecodeBufferPool(int places, std::chrono::milliseconds longest_wait)
      : places_(places), longest_wait_(longest_wait) {}
  DecodeBufferPool(const DecodeBufferPool&) = delete;
  DecodeBufferPool& operator=(const DecodeBufferPool&) = delete;

  // Buffers to decode into, holding a place. The spare given back last comes first: its memory
  // is the most likely still in cache. Call without any camera lock held: it may wait.
  DecodedPicture Take();
  // Gives the place back and keeps the buffers as a spare (at most `places` spares are kept).
  void Give(DecodedPicture picture);

  int PlacesTaken() const;
  size_t SpareBytes() const;

 private:
  friend class DecodeSlot;
  void Leave();

  const int places_;
  const std::chrono::milliseconds longest_wait_;
  mutable std::mutex mutex_;
  std::condition_variable place_freed_;
  int taken_ = 0;                       // GUARDED_BY(mutex_)
  std::vector<DecodedPicture> spares_;  // GUARDED_BY(mutex_)
};

}  // namespace korvane
