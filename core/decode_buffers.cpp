/*
 * Counts the places pictures hold in the shared decode pool and recycles their buffers. Take waits
 * a bounded time for a free place, reuses the newest spare and binds the picture's slot to the
 * pool. Releasing that slot calls Leave, which lowers the count and wakes one waiting Take. Give
 * releases the slot first, then keeps the buffers as a spare.
 */
#include "core/decode_buffers.h"

#include <utility>

namespace korvane {

namespace {

size_t BufferBytes(const DecodedPicture& picture) {
  return picture.full.pixels.capacity() + picture.display.pixels.capacity() +
         picture.test.pixels.capacity();
}

}  // namespace

DecodeSlot& DecodeSlot::operator=(DecodeSlot&& other) noexcept {
  if (this != &other) {
    // The place this slot already holds is given back before it takes over the other's; otherwise
    // that place would never be freed.
    Release();
    pool_ = std::move(other.pool_);
  }
  return *this;
}

void DecodeSlot::Release() {
  if (!pool_) return;
  pool_->Leave();
  pool_.reset();
}

DecodedPicture DecodeBufferPool::Take() {
  std::unique_lock<std::mutex> guard(mutex_);
  // On timeout wait_for returns with the predicate still false, so taken_ can exceed places_.
  place_freed_.wait_for(guard, longest_wait_, [this] { return taken_ < places_; });
  DecodedPicture picture;
  if (!spares_.empty()) {
    picture = std::move(spares_.back());
    spares_.pop_back();
  }
  ++taken_;
  picture.decoded = false;
  // shared_from_this needs the pool to be owned by a shared_ptr.
  picture.slot.pool_ = shared_from_this();
  return picture;
}

void DecodeBufferPool::Give(DecodedPicture picture) {
  picture.slot.Release();
  // Buffers without capacity add nothing as a spare.
  if (BufferBytes(picture) == 0) return;
  std::lock_guard<std::mutex> guard(mutex_);
  if (spares_.size() < static_cast<size_t>(places_)) spares_.push_back(std::move(picture));
}

void DecodeBufferPool::Leave() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    --taken_;
  }
  place_freed_.notify_one();
}

int DecodeBufferPool::PlacesTaken() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return taken_;
}

size_t DecodeBufferPool::SpareBytes() const {
  std::lock_guard<std::mutex> guard(mutex_);
  size_t bytes = 0;
  for (const DecodedPicture& spare : spares_) bytes += BufferBytes(spare);
  return bytes;
}

}  // namespace korvane
