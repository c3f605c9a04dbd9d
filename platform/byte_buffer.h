#pragma once
// A growable block of bytes on malloc/realloc. Growing a large block moves its pages instead of
// copying them, so a download never holds its bytes twice while it grows.
// Thread-safety: none; one owner at a time.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace korvane {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept { swap(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    ByteBuffer(std::move(other)).swap(*this);
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

  // Forgets the bytes, keeps the memory for the next use.
  void clear() { size_ = 0; }
  // Gives the memory back.
  void Release();
  // Capacity at least `bytes`; false (nothing changed) when memory runs out.
  bool Reserve(size_t bytes);
  // Appends count bytes, doubling the capacity when it must grow but never past `limit`;
  // false (nothing appended) when the bytes would pass `limit` or memory runs out.
  bool Append(const void* bytes, size_t count, size_t limit = SIZE_MAX);
  // The bytes become a copy of [bytes, bytes + count); false (emptied) when memory runs out.
  bool Assign(const void* bytes, size_t count);

  void swap(ByteBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace korvane
