/*
 * Reads an AVI through one Source interface, backed by a file descriptor or by a memory buffer, so
 * parsing never touches the storage directly. Open and OpenMemory first reset all state with
 * Close. Parse then walks the top-level RIFF chunks and descends into hdrl for the first video
 * stream's headers. The frame table comes from idx1 through LoadIndex, or from walking movi with
 * ScanMovi when no usable index exists. frames_ keeps every position, empty ones included, while
 * data_positions_ lists only the non-empty ones, so DecodeFrame finds the picture shown at any
 * position by binary search. Layout offsets recorded along the way tell a writer whether and where
 * the file can be continued.
 */
#include "media/avi_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "media/avi_codec.h"
#include "media/jpeg_decoder.h"

namespace korvane {

namespace {

// Bounds that keep a lying file from costing more than a real one could.
constexpr size_t kMaxFrames = size_t{1} << 23;
// Bounds one frame chunk at three bytes per pixel of the largest allowed picture plus 64 KiB, so
// an index that claims a bigger chunk is refused before ReadFrame allocates for it.
constexpr uint32_t kMaxFrameBytes = static_cast<uint32_t>(kMaxPicturePixels * 3 + 65536);
// LoadIndex reads idx1 in blocks of this many entries, so a huge index never needs one huge
// buffer.
constexpr size_t kIndexBlockEntries = 4096;

// RIFF chunk data is padded to an even length: a 5-byte chunk occupies 6 bytes before the next
// header.
int64_t Padded(int64_t size) { return size + (size & 1); }

}  // namespace

// Storage behind the reader. Both implementations fail a read that would pass Size rather than
// return fewer bytes.
class AviReader::Source {
 public:
  virtual ~Source() = default;
  virtual int64_t Size() const = 0;
  // Reads exactly size bytes at offset; false when they are not all there.
  virtual bool Read(int64_t offset, void* out, size_t size) = 0;
};

namespace {

class FileSource : public AviReader::Source {
 public:
  FileSource(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  int64_t Size() const override { return size_; }
  bool Read(int64_t offset, void* out, size_t size) override {
    // Compares size with size_ - offset rather than computing offset + size, so a huge size cannot
    // overflow the check.
    if (offset < 0 || offset > size_ || static_cast<int64_t>(size) > size_ - offset) return false;
    auto* bytes = static_cast<uint8_t*>(out);
    while (size > 0) {
      // pread may return fewer bytes than asked, so the loop continues; EINTR is retried, and 0
      // (the file ended early, for example because it shrank) is failure.
      const ssize_t got = ::pread(fd_, bytes, size, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      bytes += got;
      offset += got;
      size -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  int64_t size_;
};

class MemorySource : public AviReader::Source {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t Size() const override { return static_cast<int64_t>(size_); }
  bool Read(int64_t offset, void* out, size_t size) override {
    // offset is known not to exceed size_ before size_ - offset is taken, so the subtraction
    // cannot wrap.
    if (offset < 0 || static_cast<uint64_t>(offset) > size_ || size > size_ - offset) {
      return false;
    }
    // memcpy is reached only with a non-zero size, so an empty read never touches data_.
    if (size > 0) std::memcpy(out, data_ + offset, size);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

AviReader::AviReader() = default;
AviReader::~AviReader() = default;

// Returns every parsed field to its initial state, so a failed Parse leaves no partial layout or
// frames behind; frame_bytes_ stays as a reusable buffer.
void AviReader::Close() {
  source_.reset();
  file_size_ = 0;
  format_ = AviStreamFormat{};
  header_length_ = 0;
  have_avih_ = have_video_ = false;
  streams_seen_ = 0;
  rec_lists_ = false;
  layout_ = AviLayout{};
  frames_.clear();
  data_positions_.clear();
}

bool AviReader::Open(const std::string& path) {
  Close();
  // Non-blocking: a FIFO in a video's place must not stop the program until someone writes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // Only regular files are parsed; directories, devices and FIFOs fail here.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  // The size is taken once, and every later read is bounded by it, even if the file grows.
  source_ = std::make_unique<FileSource>(fd, static_cast<int64_t>(info.st_size));
  if (Parse()) return true;
  Close();
  return false;
}

bool AviReader::OpenMemory(const uint8_t* data, size_t size) {
  Close();
  source_ = std::make_unique<MemorySource>(data, size);
  if (Parse()) return true;
  Close();
  return false;
}

bool AviReader::Read(int64_t offset, void* out, size_t size) {
  return source_ && source_->Read(offset, out, size);
}

bool AviReader::Parse() {
  file_size_ = source_->Size();
  uint8_t head[12];
  if (!Read(0, head, sizeof head)) return false;
  // The 12-byte head must read RIFF, a size and AVI.
  if (GetLE32(head) != kFourCCRiff || GetLE32(head + 8) != kFourCCAvi) return false;
  // A RIFF size of 0 or past the end comes from a writer that stopped early: take the file.
  const uint32_t riff_size = GetLE32(head + 4);
  int64_t riff_end = 8 + static_cast<int64_t>(riff_size);
  // For example, a 1000-byte file that claims riff_size 5000 is walked only up to byte 1000.
  if (riff_size == 0 || riff_end > file_size_) riff_end = file_size_;

  bool have_movi = false;
  // Stays true only while nothing but idx1 or JUNK follows the first movi list; it feeds
  // layout_.simple.
  bool after_movi_only_index = true;
  int64_t idx1_offset = -1, idx1_size = 0;
  int64_t movi_end = 0;
  int64_t pos = 12;
  while (pos + 8 <= riff_end) {
    // 8 bytes for the chunk header plus 4 for a LIST type.
    uint8_t chunk[12];
    if (!Read(pos, chunk, 8)) return false;
    const uint32_t id = GetLE32(chunk);
    // Widened to 64 bits, so data + size cannot overflow for any 32-bit size.
    const int64_t size = GetLE32(chunk + 4);
    const int64_t data = pos + 8;
    int64_t end = data + size;
    if (id == kFourCCList) {
      if (size < 4 || !Read(data, chunk + 8, 4)) return false;
      const uint32_t type = GetLE32(chunk + 8);
      if (type == kFourCCMovi) {
        // A second movi list makes the file not simple; frames come only from the first.
        if (have_movi) {
          after_movi_only_index = false;
        } else {
          // A movi list cut short ends where the file ends.
          if (end > riff_end) end = riff_end;
          have_movi = true;
          layout_.movi_list = pos;
          layout_.movi_start = data;
          movi_end = end;
        }
      } else if (type == kFourCCHdrl && !have_avih_) {
        // Only the hdrl list that holds the first avih is parsed. If it runs past riff_end or
        // fails to parse, the whole file is refused.
        if (end > riff_end || !ParseHeaderList(data + 4, end)) return false;
      } else if (have_movi) {
        after_movi_only_index = false;
      }
    } else if (id == kFourCCIdx1) {
      // Only the first idx1 after movi is used, with its size clipped to what the RIFF holds.
      if (idx1_offset < 0 && have_movi) {
        idx1_offset = data;
        idx1_size = std::min(size, riff_end - data);
      }
    } else if (id != kFourCCJunk && have_movi) {
      after_movi_only_index = false;
    }
    // A chunk that reaches past riff_end is the last one considered, since the next position would
    // lie outside the file.
    if (end > riff_end) break;
    pos = data + Padded(size);
  }
  if (!have_avih_ || !have_video_ || !have_movi) return false;
  // Width must be positive. Height may be negative but not zero.
  if (format_.width <= 0 || format_.height == 0) return false;

  // A loaded index keeps the whole movi list as data. Otherwise ScanMovi rebuilds the frames and
  // sets movi_data_end to the end of the last complete chunk.
  if (idx1_offset >= 0 && LoadIndex(idx1_offset, idx1_size, movi_end)) {
    layout_.movi_data_end = movi_end;
  } else {
    ScanMovi(movi_end);
  }

  // A second RIFF after the first (an extended file) must not be cut off by an append.
  bool more_riff = false;
  // The four bytes right after the first RIFF are checked for another RIFF id.
  if (riff_end + 4 <= file_size_) {
    uint8_t next[4];
    more_riff = Read(riff_end, next, 4) && GetLE32(next) == kFourCCRiff;
  }
  // Continuing in place needs exactly one stream list, nothing after movi but idx1 or JUNK, no
  // further RIFF, and no rec lists seen by ScanMovi.
  layout_.simple = streams_seen_ == 1 && after_movi_only_index && !more_riff && !rec_lists_;
  return true;
}

template <typename Visit>
bool AviReader::WalkChunks(int64_t start, int64_t end, Visit visit) {
  // Unlike Parse, a chunk that crosses end fails the whole walk instead of ending it.
  int64_t pos = start;
  while (pos + 8 <= end) {
    uint8_t chunk[8];
    if (!Read(pos, chunk, 8)) return false;
    const uint32_t id = GetLE32(chunk);
    const int64_t size = GetLE32(chunk + 4);
    const int64_t data = pos + 8;
    if (data + size > end || !visit(id, data, size)) return false;
    pos = data + Padded(size);
  }
  return true;
}

bool AviReader::ParseHeaderList(int64_t start, int64_t end) {
  // Records the avih data offset. Every strl list is numbered in order, non-video ones too, so the
  // number matches the stream's chunk ids.
  return WalkChunks(start, end, [this](uint32_t id, int64_t data, int64_t size) {
    if (id == kFourCCAvih) {
      if (size < static_cast<int64_t>(kAvihBytes)) return false;
      have_avih_ = true;
      layout_.avih_data = data;
    } else if (id == kFourCCList && size >= 4) {
      uint8_t type[4];
      if (!Read(data, type, 4)) return false;
      if (GetLE32(type) == kFourCCStrl) {
        // The count before the increment is passed, so the first strl is stream 0.
        if (!ParseStreamList(data + 4, data + size, streams_seen_)) return false;
        ++streams_seen_;
      }
    }
    return true;
  });
}

bool AviReader::ParseStreamList(int64_t start, int64_t end, uint32_t stream_number) {
  // Zeroed so that a 48-byte strh leaves the fields it lacks at zero. It is kept across chunks
  // because strf follows strh inside the list.
  uint8_t strh[kStrhBytes] = {};
  bool have_strh = false;
  int64_t strh_data = 0;
  return WalkChunks(start, end, [&](uint32_t id, int64_t data, int64_t size) {
    if (id == kFourCCStrh) {
      // Old writers leave out the frame rectangle: 48 bytes are enough.
      if (size < 48 || !Read(data, strh, std::min<int64_t>(size, kStrhBytes))) return false;
      have_strh = true;
      strh_data = data;
    } else if (id == kFourCCStrf && have_strh && GetLE32(strh) == kFourCCVids && !have_video_) {
      uint8_t bitmap[kBitmapInfoBytes];
      if (size < static_cast<int64_t>(kBitmapInfoBytes) || !Read(data, bitmap, sizeof bitmap)) {
        return false;
      }
      // A stream number above 99 cannot be written as the two decimal digits of a chunk id.
      if (stream_number > 99) return false;
      have_video_ = true;
      layout_.stream_number = stream_number;
      layout_.strh_data = strh_data;
      // Field offsets follow the AVI stream header: handler 4, scale 20, rate 24, length 32,
      // suggested buffer 36.
      format_.handler = GetLE32(strh + 4);
      format_.scale = GetLE32(strh + 20);
      format_.rate = GetLE32(strh + 24);
      header_length_ = GetLE32(strh + 32);
      format_.suggested_buffer_size = GetLE32(strh + 36);
      // Field offsets follow the bitmap header: width 4, height 8, bit count 14, compression 16,
      // image size 20.
      format_.width = static_cast<int32_t>(GetLE32(bitmap + 4));
      format_.height = static_cast<int32_t>(GetLE32(bitmap + 8));
      format_.bit_count = GetLE16(bitmap + 14);
      format_.compression = GetLE32(bitmap + 16);
      format_.image_size = GetLE32(bitmap + 20);
    }
    return true;
  });
}

bool AviReader::IsStreamChunk(uint32_t id) const {
  // Stream 3, for example, accepts "03db" and "03dc"; chunks of other streams and other kinds are
  // not frames.
  const char tens = static_cast<char>('0' + layout_.stream_number / 10);
  const char ones = static_cast<char>('0' + layout_.stream_number % 10);
  return id == FourCC(tens, ones, 'd', 'b') || id == FourCC(tens, ones, 'd', 'c');
}

bool AviReader::LoadIndex(int64_t offset, int64_t size, int64_t movi_end) {
  // A partial trailing entry is ignored.
  const int64_t count = size / static_cast<int64_t>(kIndexEntryBytes);
  std::vector<uint8_t> block;
  int64_t base = -1;
  frames_.clear();
  data_positions_.clear();
  for (int64_t first = 0; first < count; first += kIndexBlockEntries) {
    const int64_t n = std::min<int64_t>(kIndexBlockEntries, count - first);
    block.resize(static_cast<size_t>(n) * kIndexEntryBytes);
    if (!Read(offset + first * kIndexEntryBytes, block.data(), block.size())) return false;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* e = block.data() + i * kIndexEntryBytes;
      const uint32_t id = GetLE32(e);
      // Entries of other streams are skipped and take no position.
      if (!IsStreamChunk(id)) continue;
      const int64_t chunk_offset = GetLE32(e + 8);
      const uint32_t chunk_size = GetLE32(e + 12);
      // The base is decided once, from the first entry of this stream, by checking that the chunk
      // id really lies at the offset. For example, offset 4 with movi_start 2048 must find the
      // chunk header at 2052.
      if (base < 0) {
        // Offsets count from "movi" in most files, from the file start in a few.
        uint8_t found[4];
        if (Read(layout_.movi_start + chunk_offset, found, 4) && GetLE32(found) == id) {
          base = layout_.movi_start;
        } else if (Read(chunk_offset, found, 4) && GetLE32(found) == id) {
          base = 0;
        } else {
          return false;
        }
      }
      const int64_t data = base + chunk_offset + 8;
      // Every chunk must lie inside movi. One bad entry refuses the whole index, so Parse falls
      // back to ScanMovi.
      if (data < layout_.movi_start || data + chunk_size > movi_end) return false;
      if (chunk_size > kMaxFrameBytes || frames_.size() >= kMaxFrames) return false;
      // Positions are appended in order, so data_positions_ stays ascending.
      if (chunk_size > 0) data_positions_.push_back(static_cast<uint32_t>(frames_.size()));
      frames_.push_back({data, chunk_size, GetLE32(e + 4), id});
    }
  }
  return true;
}

void AviReader::ScanMovi(int64_t movi_end) {
  frames_.clear();
  data_positions_.clear();
  // Skips the "movi" list type.
  int64_t pos = layout_.movi_start + 4;
  // An empty movi list leaves movi_data_end at its first chunk position.
  layout_.movi_data_end = pos;
  while (pos + 8 <= movi_end) {
    uint8_t chunk[8];
    if (!Read(pos, chunk, 8)) break;
    const uint32_t id = GetLE32(chunk);
    const uint32_t size = GetLE32(chunk + 4);
    if (id == kFourCCList) {
      // Step into "rec " lists; their chunks follow the list type.
      if (size < 4) break;
      // Steps over the list's 12-byte header and reads its chunks as if they lay directly in movi.
      pos += 12;
      rec_lists_ = true;
      continue;
    }
    const int64_t data = pos + 8;
    // The last chunk of a file cut short is incomplete: stop before it.
    if (data + size > movi_end) break;
    if (IsStreamChunk(id)) {
      if (size > kMaxFrameBytes || frames_.size() >= kMaxFrames) break;
      if (size > 0) data_positions_.push_back(static_cast<uint32_t>(frames_.size()));
      // Without an index, every non-empty chunk is marked as a key frame.
      frames_.push_back({data, size, size > 0 ? kAviIndexKeyFrame : 0, id});
    }
    pos = data + Padded(size);
    // The min keeps a padding byte from pushing the end past movi.
    layout_.movi_data_end = std::min(pos, movi_end);
  }
}

bool AviReader::ReadFrame(int64_t position, std::vector<uint8_t>& data) {
  if (position < 0 || position >= length()) return false;
  const AviFrameEntry& entry = frames_[static_cast<size_t>(position)];
  try {
    // A huge size can throw; that is reported as false. An empty frame yields an empty vector, and
    // a zero-size Read succeeds.
    data.resize(entry.size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return Read(entry.data_offset, data.data(), entry.size);
}

bool AviReader::HasPictureAt(int64_t position) const {
  // data_positions_ is ascending, so its front is the first non-empty frame.
  return position >= 0 && position < length() && !data_positions_.empty() &&
         data_positions_.front() <= position;
}

bool AviReader::DecodeFrame(int64_t position, Picture& picture) {
  if (position < 0 || position >= length()) return false;
  // Finds the first non-empty position after position; the one before it is the picture shown. For
  // example, with {0, 3, 7} and position 5, frame 3 is decoded.
  auto after = std::upper_bound(data_positions_.begin(), data_positions_.end(),
                                static_cast<uint32_t>(position));
  if (after == data_positions_.begin()) return false;
  // frame_bytes_ is reused across calls so its buffer is not reallocated each time.
  if (!ReadFrame(*(after - 1), frame_bytes_)) return false;
  return DecodeAviFrame(format_, frame_bytes_.data(), frame_bytes_.size(), picture);
}

}  // namespace korvane
