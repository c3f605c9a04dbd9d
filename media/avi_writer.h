#pragma once
// Korvane's writer of RIFF AVI 1.0 files with one video stream: hdrl (avih, strl with strh and
// strf), the movi list of frame chunks and an idx1 index. Frames are written straight to the
// file and the header sizes and lengths are brought up to date after every frame, so a file
// whose writing stopped early (a crash, a full disk) still reads as the frames written so far;
// Finish adds the index. The finished file stays within a size limit (1 GiB by default): a
// frame that would pass it is refused, leaving the file complete without it.
// Thread-safety: one writer per thread; callers serialise with the program's AVI lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/avi_format.h"

namespace korvane {

class AviReader;

class AviWriter {
 public:
  AviWriter() = default;
  ~AviWriter();  // finishes an open file
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Creates path anew (truncating an old file) for frames of `format` in chunks named chunk_id.
  bool Create(const std::string& path, const AviStreamFormat& format, uint32_t chunk_id,
              int64_t max_file_bytes = kMaxAviFileBytes);
  // Continues the file path that reader has open, which must be layout().simple: the old index
  // is dropped from the file and kept in memory, new frames go after the old ones.
  bool Continue(const std::string& path, const AviReader& reader,
                int64_t max_file_bytes = kMaxAviFileBytes);

  // Writes size bytes as the frame at position (REQUIRES: position >= length()), with empty
  // frames from length() up to it and after it up to hold_until, so players show the picture
  // until then. The frame is flagged as a key frame. False, with nothing added, when a write
  // fails or the finished file would pass the size limit.
  bool WriteFrame(int64_t position, const uint8_t* data, size_t size, int64_t hold_until);

  // Writes the index and the final header values and closes. False when the file could not
  // be completed (it then still reads as far as its last good frame).
  bool Finish();

  bool is_open() const { return fd_ >= 0; }
  // Why the last Create or Continue could not open its file (a link or FIFO in its place).
  const std::string& error() const { return error_; }
  int64_t length() const { return static_cast<int64_t>(index_.size()); }
  int64_t file_bytes() const { return end_; }

 private:
  struct IndexEntry {
    uint32_t chunk_id;
    uint32_t flags;
    uint32_t offset;  // from the "movi" list type
    uint32_t size;
  };

  bool WriteAt(int64_t offset, const void* data, size_t size);
  bool Put32At(int64_t offset, uint32_t value);
  // Header sizes and lengths after a frame: the file reads correctly up to end_.
  bool UpdateHeaders();
  void CloseFile();

  int fd_ = -1;
  std::string error_;
  uint32_t chunk_id_ = 0;
  int64_t max_file_bytes_ = kMaxAviFileBytes;
  int64_t end_ = 0;  // end of the last complete chunk
  int64_t avih_data_ = 0;
  int64_t strh_data_ = 0;
  int64_t movi_list_ = 0;
  uint32_t suggested_buffer_size_ = 0;
  std::vector<IndexEntry> index_;
  std::vector<uint8_t> prefix_;
  std::vector<uint8_t> suffix_;
};

}  // namespace korvane
