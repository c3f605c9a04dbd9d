#pragma once
// The binary archive of the settings files: little-endian integers, flags as 32-bit values,
// length-prefixed 8-bit strings and raw byte runs.
//
// ArchiveReader and ArchiveWriter offer the same operations on non-const references, so one
// template lists a file's layout once and serves both loading and saving:
//
//   template <class Archive> void Serialize(Archive& ar, Record& r) {
//     ar.Str(r.name); ar.Int32(r.count); ar.Flag(r.on); ar.Skip32(4);
//   }
//
// Reading is bounded by the bytes held: no length in the data makes the reader allocate more
// than what is left of it. The first read past the end (or a string prefix announcing 16-bit
// text) stops the reader; every later read leaves its target untouched, so the values read so
// far stay applied.
// Thread-safety: none; one archive per thread.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/replace_file.h"  // the settings files are read and written through it
#include "platform/status.h"

namespace korvane {

class ArchiveReader {
 public:
  enum class Status { kOk, kEndOfFile, kSixteenBitText };

  // REQUIRES: bytes outlives the reader.
  explicit ArchiveReader(std::string_view bytes) : bytes_(bytes) {}

  bool ok() const { return status_ == Status::kOk; }
  Status status() const { return status_; }
  size_t remaining() const { return bytes_.size() - position_; }

  void Int32(int32_t& value);
  void Int32(uint32_t& value);
  // A selection stored as 32 bits; any value read is kept, named or not.
  template <class Enum>
  requires std::is_enum_v<Enum> &&(sizeof(Enum) == 4) void Int32(Enum& value) {
    auto code = static_cast<std::underlying_type_t<Enum>>(value);
    Int32(code);
    value = static_cast<Enum>(code);
  }
  void Int16(int16_t& value);
  void Int16(uint16_t& value);
  // A flag stored as a 32-bit value; any non-zero value is true.
  void Flag(bool& value);
  void Str(std::string& value);
  void Raw(uint8_t* data, size_t size);
  // Reserved values: read and dropped.
  void Skip32(int count);
  void Skip16(int count);

 private:
  // The next size bytes, or null (and end of file) when fewer are left.
  const uint8_t* Take(size_t size);

  std::string_view bytes_;
  size_t position_ = 0;
  Status status_ = Status::kOk;
};

class ArchiveWriter {
 public:
  const std::string& bytes() const { return bytes_; }

  void Int32(const int32_t& value);
  void Int32(const uint32_t& value);
  template <class Enum>
  requires std::is_enum_v<Enum> &&(sizeof(Enum) == 4) void Int32(const Enum& value) {
    Int32(static_cast<std::underlying_type_t<Enum>>(value));
  }
  void Int16(const int16_t& value);
  void Int16(const uint16_t& value);
  void Flag(const bool& value);
  // 0..254 bytes: 1-byte length; up to 0xFFFD: 0xFF and a 2-byte length; longer: 0xFF, 0xFFFF
  // and a 4-byte length.
  void Str(const std::string& value);
  void Raw(const uint8_t* data, size_t size);
  // Reserved values: written as 0.
  void Skip32(int count);
  void Skip16(int count);

 private:
  void PutLittleEndian(uint32_t value, int size);

  std::string bytes_;
};

}  // namespace korvane
