#pragma once
// Korvane's reader of RIFF AVI 1.0 files: the first video stream's facts, its frames by position
// and the decoded picture shown at a position. Files cut short (no idx1, a partial last chunk)
// are read by walking the movi list; lying sizes are bounded by what the file holds, and a file
// that cannot be understood is refused, never trusted.
// Thread-safety: one reader per thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/avi_format.h"
#include "media/picture.h"

namespace korvane {

// One frame position of the video stream: where its data lies and how long it is (0 = an empty
// frame, which shows the previous picture).
struct AviFrameEntry {
  int64_t data_offset = 0;  // absolute file offset of the chunk data
  uint32_t size = 0;
  uint32_t flags = 0;     // idx1 flags (kAviIndexKeyFrame)
  uint32_t chunk_id = 0;  // "00db", "00dc", ...
};

// Where the parts of the file lie, for continuing a file in place.
struct AviLayout {
  int64_t avih_data = 0;      // offset of the avih chunk data
  int64_t strh_data = 0;      // offset of the video strh chunk data
  int64_t movi_list = 0;      // offset of "LIST" of the movi list
  int64_t movi_start = 0;     // offset of the "movi" list type (idx1 offsets count from here)
  int64_t movi_data_end = 0;  // end of the last complete chunk in movi
  uint32_t stream_number = 0;
  // One stream, chunks straight in movi, nothing after movi but idx1 or JUNK, no further RIFF:
  // the file can be continued by cutting it at movi_data_end.
  bool simple = false;
};

class AviReader {
 public:
  AviReader();
  ~AviReader();
  AviReader(const AviReader&) = delete;
  AviReader& operator=(const AviReader&) = delete;

  // Reads the headers and the index of a file; the file stays open for frames until Close.
  bool Open(const std::string& path);
  // The same on bytes in memory. REQUIRES: data outlives the reader or the next Open.
  bool OpenMemory(const uint8_t* data, size_t size);
  void Close();

  const AviStreamFormat& format() const { return format_; }
  // Frame positions found in the file (what a player plays).
  int64_t length() const { return static_cast<int64_t>(frames_.size()); }
  // The length the stream header claims.
  uint32_t header_length() const { return header_length_; }
  uint32_t suggested_buffer_size() const { return format_.suggested_buffer_size; }
  const AviLayout& layout() const { return layout_; }
  const std::vector<AviFrameEntry>& frames() const { return frames_; }

  // The bytes of the frame at position (empty for an empty frame); false outside the stream or
  // when the bytes cannot be read.
  bool ReadFrame(int64_t position, std::vector<uint8_t>& data);
  // True when a non-empty frame lies at or before position (a player has a picture to show).
  bool HasPictureAt(int64_t position) const;
  // The picture a player shows at position: the last non-empty frame at or before it, decoded.
  bool DecodeFrame(int64_t position, Picture& picture);

  class Source;

 private:
  bool Parse();
  // Calls visit(id, data offset, size) for each chunk in [start, end); false when a chunk
  // passes end, a read fails or visit refuses.
  template <typename Visit>
  bool WalkChunks(int64_t start, int64_t end, Visit visit);
  bool ParseHeaderList(int64_t start, int64_t end);
  bool ParseStreamList(int64_t start, int64_t end, uint32_t stream_number);
  bool LoadIndex(int64_t offset, int64_t size, int64_t movi_end);
  void ScanMovi(int64_t movi_end);
  bool IsStreamChunk(uint32_t id) const;
  bool Read(int64_t offset, void* out, size_t size);

  std::unique_ptr<Source> source_;
  int64_t file_size_ = 0;
  AviStreamFormat format_;
  uint32_t header_length_ = 0;
  bool have_avih_ = false;
  bool have_video_ = false;
  uint32_t streams_seen_ = 0;
  bool rec_lists_ = false;
  AviLayout layout_;
  std::vector<AviFrameEntry> frames_;
  std::vector<uint32_t> data_positions_;  // positions of the non-empty frames, ascending
  std::vector<uint8_t> frame_bytes_;
};

}  // namespace korvane
