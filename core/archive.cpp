/*
 * Reads and writes the settings archive byte format. ArchiveReader hands out every value through
 * Take, which checks the bytes left and stops the reader at the first short read; every read after
 * that leaves its target unchanged. ArchiveWriter appends the same encodings to a growing string,
 * so a layout written by one side is read back by the other in the same order.
 */
#include "core/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace korvane {

namespace {

// Builds the value from the last byte down, so the first byte ends lowest: bytes 0x34 0x12 with
// size 2 give 0x1234.
uint32_t GetLittleEndian(const uint8_t* p, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

const uint8_t* ArchiveReader::Take(size_t size) {
  if (status_ != Status::kOk) return nullptr;
  // Setting position_ to the end makes remaining() report 0 after a failed read.
  if (size > remaining()) {
    status_ = Status::kEndOfFile;
    position_ = bytes_.size();
    return nullptr;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes_.data()) + position_;
  position_ += size;
  return p;
}

void ArchiveReader::Int32(int32_t& value) {
  if (const uint8_t* p = Take(4)) value = static_cast<int32_t>(GetLittleEndian(p, 4));
}

void ArchiveReader::Int32(uint32_t& value) {
  if (const uint8_t* p = Take(4)) value = GetLittleEndian(p, 4);
}

void ArchiveReader::Int16(int16_t& value) {
  if (const uint8_t* p = Take(2)) value = static_cast<int16_t>(GetLittleEndian(p, 2));
}

void ArchiveReader::Int16(uint16_t& value) {
  if (const uint8_t* p = Take(2)) value = static_cast<uint16_t>(GetLittleEndian(p, 2));
}

void ArchiveReader::Flag(bool& value) {
  // Four bytes are taken even for a bool, matching ArchiveWriter::Flag.
  if (const uint8_t* p = Take(4)) value = GetLittleEndian(p, 4) != 0;
}

void ArchiveReader::Str(std::string& value) {
  const uint8_t* p = Take(1);
  if (!p) return;
  // A first byte below 0xFF is the whole length; 0xFF announces a wider length that follows.
  uint32_t length = *p;
  if (length == 0xFF) {
    if (!(p = Take(2))) return;
    length = GetLittleEndian(p, 2);
    if (length == 0xFFFE) {
      // 16-bit text: never written by Korvane, and not a layout we can continue after.
      status_ = Status::kSixteenBitText;
      return;
    }
    if (length == 0xFFFF) {
      if (!(p = Take(4))) return;
      length = GetLittleEndian(p, 4);
    }
  }
  // Take checks the length against the bytes left before anything is allocated.
  if (!(p = Take(length))) return;
  value.assign(reinterpret_cast<const char*>(p), length);
}

void ArchiveReader::Raw(uint8_t* data, size_t size) {
  if (const uint8_t* p = Take(size)) std::copy(p, p + size, data);
}

// Reserved slots are consumed like any other read, so a short file also stops the reader here.
void ArchiveReader::Skip32(int count) { Take(static_cast<size_t>(count) * 4); }

void ArchiveReader::Skip16(int count) { Take(static_cast<size_t>(count) * 2); }

void ArchiveWriter::PutLittleEndian(uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void ArchiveWriter::Int32(const int32_t& value) {
  PutLittleEndian(static_cast<uint32_t>(value), 4);
}

void ArchiveWriter::Int32(const uint32_t& value) { PutLittleEndian(value, 4); }

void ArchiveWriter::Int16(const int16_t& value) {
  PutLittleEndian(static_cast<uint16_t>(value), 2);
}

void ArchiveWriter::Int16(const uint16_t& value) { PutLittleEndian(value, 2); }

void ArchiveWriter::Flag(const bool& value) { PutLittleEndian(value ? 1u : 0u, 4); }

void ArchiveWriter::Str(const std::string& value) {
  // The longest length the 4-byte form can carry; anything beyond is cut there.
  const size_t length = std::min<size_t>(value.size(), std::numeric_limits<uint32_t>::max());
  // 0xFF is kept as the marker, so a 255-byte string already needs the 3-byte form (0xFF, then
  // 0x00FF).
  if (length < 0xFF) {
    PutLittleEndian(static_cast<uint32_t>(length), 1);
  } else if (length < 0xFFFE) {
    PutLittleEndian(0xFF, 1);
    PutLittleEndian(static_cast<uint32_t>(length), 2);
  } else {
    PutLittleEndian(0xFF, 1);
    PutLittleEndian(0xFFFF, 2);
    PutLittleEndian(static_cast<uint32_t>(length), 4);
  }
  // Copies at most length bytes, matching the cut-down prefix above.
  bytes_.append(value, 0, length);
}

void ArchiveWriter::Raw(const uint8_t* data, size_t size) {
  bytes_.append(reinterpret_cast<const char*>(data), size);
}

void ArchiveWriter::Skip32(int count) { bytes_.append(static_cast<size_t>(count) * 4, '\0'); }

void ArchiveWriter::Skip16(int count) { bytes_.append(static_cast<size_t>(count) * 2, '\0'); }

}  // namespace korvane
