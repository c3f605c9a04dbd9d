#include "core/picture_ring.h"

#include <algorithm>
#include <utility>

#include "media/bmp.h"
#include "media/jpeg_decoder.h"

namespace korvane {

int HeldPrePictures(int32_t setting) { return std::clamp<int32_t>(setting, 0, kMaxPrePictures); }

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
  bytes_ += picture.bytes->size();
  pictures_.push_back(std::move(picture));
  while (pictures_.size() > static_cast<size_t>(before) + 1) DropOldest();
}

void PictureRing::MakeRoom(int before) {
  while (!pictures_.empty() && pictures_.size() > static_cast<size_t>(std::max(before, 0))) {
    DropOldest();
  }
}

void PictureRing::DropOldest() {
  bytes_ -= pictures_.front().bytes->size();
  pictures_.pop_front();
}

void PictureRing::Clear() {
  pictures_.clear();
  // A deque keeps a block of its own; the pictures are the memory that matters.
  bytes_ = 0;
  ++epoch_;
}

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
  return decoded && out.bits == 24 && out.width == picture.width && out.height == picture.height;
}

}  // namespace korvane
