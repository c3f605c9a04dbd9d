/*
 * Keeps each camera's recent encoded pictures in a deque, bounded by count and bytes, while one
 * PictureRingBudget adds up the bytes of every joined ring under its mutex. Add asks the budget
 * for a program-wide order number, trims its own ring, then lets the budget drop the oldest
 * pictures across all rings. DropOldest and Clear report their byte changes back through Changed,
 * so the budget's total tracks the sum of the rings.
 */
#include "core/picture_ring.h"

#include <algorithm>
#include <utility>

#include "media/bmp.h"
#include "media/jpeg_decoder.h"

namespace korvane {

// Example: -5 is held as 0 and 45 as 30.
int HeldPrePictures(int32_t setting) { return std::clamp<int32_t>(setting, 0, kMaxPrePictures); }

size_t PictureRingBudget::bytes() const {
  MutexLock guard(mutex_);
  return bytes_;
}

void PictureRingBudget::set_limit(size_t limit) {
  MutexLock guard(mutex_);
  limit_ = limit;
}

// The ring's existing bytes are counted at once, so the total stays the sum even if the ring
// already held pictures.
void PictureRingBudget::Join(PictureRing* ring) {
  MutexLock guard(mutex_);
  rings_.push_back(ring);
  bytes_ += ring->bytes_;
}

// Runs from the ring's destructor, on whatever thread it ends, so it takes the mutex like every
// other member.
void PictureRingBudget::Leave(PictureRing* ring) {
  MutexLock guard(mutex_);
  rings_.erase(std::remove(rings_.begin(), rings_.end(), ring), rings_.end());
  bytes_ -= ring->bytes_;
}

// Example: bytes_ 100 and delta -40 give 60. Orders start at 1, so 0 stays free for pictures of
// rings without a budget.
uint64_t PictureRingBudget::Changed(int64_t delta) {
  MutexLock guard(mutex_);
  bytes_ = static_cast<size_t>(static_cast<int64_t>(bytes_) + delta);
  return ++next_order_;
}

// Each pass drops the front of the ring whose front has the smallest order, among rings holding
// more than one picture. It updates both byte counts itself rather than calling DropOldest, which
// would take mutex_ again through Changed.
void PictureRingBudget::Enforce() {
  MutexLock guard(mutex_);
  while (bytes_ > limit_) {
    PictureRing* oldest = nullptr;
    for (PictureRing* ring : rings_) {
      if (ring->pictures_.size() > 1 &&
          (!oldest || ring->pictures_.front().order < oldest->pictures_.front().order)) {
        oldest = ring;
      }
    }
    if (!oldest) return;  // every ring is down to its newest picture
    const size_t size = oldest->pictures_.front().bytes->size();
    oldest->pictures_.pop_front();
    oldest->bytes_ -= size;
    bytes_ -= size;
  }
}

PictureRing::~PictureRing() {
  if (budget_) budget_->Leave(this);
}

// Only the first non-null budget is joined; later calls just change the byte limit, which applies
// at the next Add or MakeRoom.
void PictureRing::Join(PictureRingBudget* budget, size_t limit) {
  if (budget_ == nullptr && budget != nullptr) {
    budget_ = budget;
    budget_->Join(this);
  }
  limit_ = limit;
}

// Example: with before 2 and three pictures held, the push makes four, more than 3, so the oldest
// goes. The byte limit then drops more, but never the new picture.
void PictureRing::Add(RingPicture picture, int before) {
  if (before <= 0 || !picture.bytes) {
    Clear();
    return;
  }
  // Pictures of another size could not go into one video with the new ones.
  if (!pictures_.empty() &&
      (pictures_.back().width != picture.width || pictures_.back().height != picture.height)) {
    Clear();
  }
  const size_t size = picture.bytes->size();
  // The ring's bytes grow before Changed so the budget's total and the ring's stay in step.
  bytes_ += size;
  picture.order = budget_ ? budget_->Changed(static_cast<int64_t>(size)) : 0;
  pictures_.push_back(std::move(picture));
  while (pictures_.size() > static_cast<size_t>(before) + 1 ||
         (bytes_ > limit_ && pictures_.size() > 1)) {
    DropOldest();
  }
  if (budget_) budget_->Enforce();
}

// Unlike Add, this may empty the ring. Example: before 2 and five pictures leave two, so the
// coming one makes three. A negative before counts as 0.
void PictureRing::MakeRoom(int before, size_t incoming) {
  while (!pictures_.empty() && (pictures_.size() > static_cast<size_t>(std::max(before, 0)) ||
                                bytes_ + incoming > limit_)) {
    DropOldest();
  }
}

// Callers make sure the ring is not empty.
void PictureRing::DropOldest() {
  const size_t size = pictures_.front().bytes->size();
  bytes_ -= size;
  pictures_.pop_front();
  if (budget_) budget_->Changed(-static_cast<int64_t>(size));
}

void PictureRing::Clear() {
  const size_t had = bytes_;
  pictures_.clear();
  // A deque keeps a block of its own; the pictures are the memory that matters.
  bytes_ = 0;
  ++epoch_;
  // Skipped when nothing was held, so an empty Clear uses up no order number.
  if (budget_ && had > 0) budget_->Changed(-static_cast<int64_t>(had));
}

// Walks from newest to oldest and reverses at the end. Example: sequences 5, 6, 7, 8 with sequence
// 8 and count 2 give 6 and 7.
std::vector<RingPicture> PictureRing::Before(uint64_t sequence, int count) const {
  std::vector<RingPicture> found;
  if (count <= 0) return found;
  for (auto it = pictures_.rbegin();
       it != pictures_.rend() && found.size() < static_cast<size_t>(count); ++it) {
    if (it->sequence < sequence) found.push_back(*it);
  }
  std::reverse(found.begin(), found.end());
  return found;
}

bool DecodeRingPicture(const RingPicture& picture, Picture& out) {
  if (!picture.bytes || picture.bytes->empty()) return false;
  const std::vector<uint8_t>& bytes = *picture.bytes;
  const bool decoded = picture.is_jpeg ? DecodeJpeg(bytes.data(), bytes.size(), out)
                                       : DecodeBmp(bytes.data(), bytes.size(), out);
  // Also false when the decoded picture is not 24-bit or its size differs from the size recorded
  // with the entry.
  return decoded && out.bits == 24 && out.width == picture.width && out.height == picture.height;
}

}  // namespace korvane
