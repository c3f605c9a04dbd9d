/*
 * Keeps bytes in one malloc'd block. Append checks the limit, grows the capacity by doubling
 * through Reserve, then copies. Assign empties the buffer and appends. Release frees the block and
 * zeroes size and capacity.
 */
#include "platform/byte_buffer.h"

#include <cstdlib>
#include <cstring>

namespace korvane {

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::Release() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

bool ByteBuffer::Reserve(size_t bytes) {
  if (bytes <= capacity_) return true;
  void* grown = std::realloc(data_, bytes);
  if (!grown) return false;
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = bytes;
  return true;
}

bool ByteBuffer::Append(const void* bytes, size_t count, size_t limit) {
  // Count is checked first, then size_ against limit minus count, so the sum never overflows; with
  // limit 100, size 90 and count 20 the call fails.
  if (count > limit || size_ > limit - count) return false;
  const size_t needed = size_ + count;
  if (needed > capacity_) {
    // Doubling keeps appends cheap; the limit is checked before growing, and caps it.
    size_t grown = capacity_ > limit / 2 ? limit : capacity_ * 2;
    if (grown < needed) grown = needed;
    if (!Reserve(grown)) return false;
  }
  if (count > 0) std::memcpy(data_ + size_, bytes, count);
  size_ = needed;
  return true;
}

bool ByteBuffer::Assign(const void* bytes, size_t count) {
  size_ = 0;
  return Append(bytes, count);
}

}  // namespace korvane
