/*
 * Writes a single-stream video AVI, either from scratch with Create or by reopening a file that
 * AviReader found simple and cutting it back to its last complete chunk with Continue. WriteFrame
 * appends chunks at end_ and grows an in-memory index. After each frame it rewrites the RIFF,
 * movi, frame-count and buffer-size fields, so the file reads like one cut short. Finish writes
 * idx1 at end_, cuts off anything beyond it, sets the has-index flag and closes the file; the
 * destructor calls Finish for a writer still open. The held avih, strh and movi offsets let both
 * opening paths update the same fields.
 */
#include "media/avi_writer.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/avi_reader.h"
#include "platform/own_file.h"

namespace korvane {

namespace {

// Layout of a new file: RIFF, LIST hdrl (avih, LIST strl (strh, strf)), LIST movi.
constexpr size_t kHdrlListBytes =
    4 + (8 + kAvihBytes) + 12 + (8 + kStrhBytes) + (8 + kBitmapInfoBytes);
// The strl list type plus the strh and strf chunks with their headers.
constexpr size_t kStrlListBytes = 4 + (8 + kStrhBytes) + (8 + kBitmapInfoBytes);
// RIFF header (12) + hdrl LIST header and type (12) + avih chunk header (8) = 32.
constexpr int64_t kAvihData = 12 + 12 + 8;
// After the avih data come the strl LIST header and type (12) and the strh chunk header (8).
constexpr int64_t kStrhData = kAvihData + kAvihBytes + 12 + 8;
// The RIFF header (12), the hdrl LIST header (8) and the hdrl contents come before the movi list.
constexpr int64_t kMoviList = 12 + 8 + kHdrlListBytes;
// Includes the movi LIST header and its type.
constexpr int64_t kHeaderBytes = kMoviList + 12;

constexpr size_t kChunkHeaderBytes = 8;

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  void U32(uint32_t v) {
    const size_t at = out_.size();
    out_.resize(at + 4);
    PutLE32(&out_[at], v);
  }
  void U16(uint16_t v) {
    const size_t at = out_.size();
    out_.resize(at + 2);
    PutLE16(&out_[at], v);
  }

 private:
  std::vector<uint8_t>& out_;
};

// Field order must match the constants above; a field added here must also change kHdrlListBytes
// and the offsets.
std::vector<uint8_t> NewFileHeader(const AviStreamFormat& format) {
  std::vector<uint8_t> bytes;
  bytes.reserve(kHeaderBytes);
  ByteWriter w(bytes);
  // Zero rate or scale becomes 1, so the avih divisions never divide by zero.
  const uint32_t rate = format.rate == 0 ? 1 : format.rate;
  const uint32_t scale = format.scale == 0 ? 1 : format.scale;
  const uint32_t width = static_cast<uint32_t>(format.width);
  const uint32_t height = static_cast<uint32_t>(std::abs(format.height));
  w.U32(kFourCCRiff);
  // At first the RIFF size covers only the header; UpdateHeaders rewrites it.
  w.U32(static_cast<uint32_t>(kHeaderBytes - 8));
  w.U32(kFourCCAvi);
  w.U32(kFourCCList);
  w.U32(static_cast<uint32_t>(kHdrlListBytes));
  w.U32(kFourCCHdrl);
  // avih
  w.U32(kFourCCAvih);
  w.U32(static_cast<uint32_t>(kAvihBytes));
  // For example, scale 1 and rate 25 give 40000 microseconds.
  w.U32(static_cast<uint32_t>(1000000ull * scale / rate));  // microseconds per frame
  w.U32(static_cast<uint32_t>(
      std::min<uint64_t>(0xFFFFFFFFull, uint64_t{format.suggested_buffer_size} * rate / scale)));
  w.U32(0);  // padding granularity
  w.U32(0);  // flags: the index flag is set by Finish
  w.U32(0);  // total frames
  w.U32(0);  // initial frames
  w.U32(1);  // streams
  w.U32(format.suggested_buffer_size);
  w.U32(width);
  w.U32(height);
  for (int i = 0; i < 4; ++i) w.U32(0);
  // strl
  w.U32(kFourCCList);
  w.U32(static_cast<uint32_t>(kStrlListBytes));
  w.U32(kFourCCStrl);
  w.U32(kFourCCStrh);
  w.U32(static_cast<uint32_t>(kStrhBytes));
  w.U32(kFourCCVids);
  w.U32(format.handler);
  w.U32(0);  // flags
  w.U16(0);  // priority
  w.U16(0);  // language
  w.U32(0);  // initial frames
  w.U32(scale);
  w.U32(rate);
  w.U32(0);  // start
  w.U32(0);  // length
  w.U32(format.suggested_buffer_size);
  w.U32(0);  // quality
  w.U32(0);  // sample size: one frame per chunk
  // Frame rectangle: left 0, top 0, right width, bottom height, each truncated to 16 bits.
  w.U16(0);
  w.U16(0);
  w.U16(static_cast<uint16_t>(width));
  w.U16(static_cast<uint16_t>(height));
  w.U32(kFourCCStrf);
  w.U32(static_cast<uint32_t>(kBitmapInfoBytes));
  // The bitmap header's first field is its own size.
  w.U32(static_cast<uint32_t>(kBitmapInfoBytes));
  w.U32(width);
  // Height is written signed, as given, while avih and the rectangle take its absolute value.
  w.U32(static_cast<uint32_t>(format.height));
  w.U16(1);  // planes
  w.U16(format.bit_count);
  w.U32(format.compression);
  w.U32(format.image_size);
  for (int i = 0; i < 4; ++i) w.U32(0);  // resolutions, colours used, colours important
  // movi, empty for now
  w.U32(kFourCCList);
  // Size 4 covers only the list type until frames arrive.
  w.U32(4);
  w.U32(kFourCCMovi);
  return bytes;
}

// Appends count zero-length chunks of 8 bytes each; a count of 0 adds nothing.
void AppendEmptyChunks(std::vector<uint8_t>& out, uint32_t chunk_id, int64_t count) {
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(count) * kChunkHeaderBytes);
  for (int64_t i = 0; i < count; ++i) {
    PutLE32(&out[at + i * kChunkHeaderBytes], chunk_id);
    PutLE32(&out[at + i * kChunkHeaderBytes + 4], 0);
  }
}

}  // namespace

AviWriter::~AviWriter() {
  // A writer dropped while open still gets its index; the result is discarded.
  if (is_open()) Finish();
}

// Used on failure paths: closes without writing an index and releases the index memory.
void AviWriter::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  index_.clear();
  index_.shrink_to_fit();
}

bool AviWriter::WriteAt(int64_t offset, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Partial writes continue where they stopped; EINTR is retried, and 0 is failure.
  while (size > 0) {
    const ssize_t put = ::pwrite(fd_, bytes, size, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    offset += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool AviWriter::Put32At(int64_t offset, uint32_t value) {
  uint8_t bytes[4];
  PutLE32(bytes, value);
  return WriteAt(offset, bytes, sizeof bytes);
}

bool AviWriter::Create(const std::string& path, const AviStreamFormat& format, uint32_t chunk_id,
                       int64_t max_file_bytes) {
  if (is_open()) Finish();
  error_.clear();
  // Refuses the same sizes the reader refuses, so a written file can be reopened.
  if (format.width <= 0 || format.height == 0) return false;
  const Status opened = OpenOwnFile(path, OwnFileMode::kReplace, fd_);
  if (!opened.ok()) {
    // error_ keeps the open failure's message for the caller.
    error_ = opened.message();
    return false;
  }
  chunk_id_ = chunk_id;
  max_file_bytes_ = max_file_bytes;
  avih_data_ = kAvihData;
  strh_data_ = kStrhData;
  movi_list_ = kMoviList;
  suggested_buffer_size_ = format.suggested_buffer_size;
  index_.clear();
  const std::vector<uint8_t> header = NewFileHeader(format);
  if (!WriteAt(0, header.data(), header.size())) {
    CloseFile();
    return false;
  }
  // end_ is where the next chunk goes.
  end_ = static_cast<int64_t>(header.size());
  return true;
}

bool AviWriter::Continue(const std::string& path, const AviReader& reader, int64_t max_file_bytes) {
  if (is_open()) Finish();
  error_.clear();
  const AviLayout& layout = reader.layout();
  // Refuses anything but a simple layout with both header offsets found, before the file is
  // touched.
  if (!layout.simple || layout.avih_data <= 0 || layout.strh_data <= 0) return false;
  const std::vector<AviFrameEntry>& frames = reader.frames();
  try {
    index_.clear();
    index_.reserve(frames.size());
    for (const AviFrameEntry& frame : frames) {
      // idx1 offsets point at the chunk header and count from the movi type: data at 2060 with
      // movi_start 2048 gives 4.
      const int64_t offset = frame.data_offset - kChunkHeaderBytes - layout.movi_start;
      // Each offset must fit idx1's 32-bit field.
      if (offset < 0 || offset > 0xFFFFFFFFll) return false;
      index_.push_back({frame.chunk_id, frame.flags, static_cast<uint32_t>(offset), frame.size});
    }
  } catch (const std::bad_alloc&) {
    index_.clear();
    return false;
  }
  const Status opened = OpenOwnFile(path, OwnFileMode::kUpdate, fd_);
  if (!opened.ok()) {
    error_ = opened.message();
    index_.clear();
    return false;
  }
  const char tens = static_cast<char>('0' + layout.stream_number / 10);
  const char ones = static_cast<char>('0' + layout.stream_number % 10);
  // New chunks use "db" with the stream's number, whatever id the existing chunks use.
  chunk_id_ = FourCC(tens, ones, 'd', 'b');
  max_file_bytes_ = max_file_bytes;
  avih_data_ = layout.avih_data;
  strh_data_ = layout.strh_data;
  movi_list_ = layout.movi_list;
  suggested_buffer_size_ = reader.suggested_buffer_size();
  end_ = layout.movi_data_end;
  // The old index goes; until Finish writes the new one the file reads like one cut short.
  uint8_t flags_bytes[4];
  // Only the has-index bit is cleared; the other flag bits are kept. Truncating to end_ then drops
  // the old idx1 and any partial last chunk.
  if (::pread(fd_, flags_bytes, 4, avih_data_ + kAvihFlags) != 4 ||
      !Put32At(avih_data_ + kAvihFlags, GetLE32(flags_bytes) & ~kAviHasIndex) ||
      ::ftruncate(fd_, end_) != 0 || !UpdateHeaders()) {
    CloseFile();
    return false;
  }
  return true;
}

bool AviWriter::UpdateHeaders() {
  // The RIFF size excludes idx1 until Finish adds it; the movi size counts from its type to end_.
  const uint32_t frames = static_cast<uint32_t>(index_.size());
  return Put32At(4, static_cast<uint32_t>(end_ - 8)) &&
         Put32At(movi_list_ + 4, static_cast<uint32_t>(end_ - movi_list_ - 8)) &&
         Put32At(avih_data_ + kAvihTotalFrames, frames) &&
         Put32At(avih_data_ + kAvihSuggestedBuffer, suggested_buffer_size_) &&
         Put32At(strh_data_ + kStrhLength, frames) &&
         Put32At(strh_data_ + kStrhSuggestedBuffer, suggested_buffer_size_);
}

bool AviWriter::WriteFrame(int64_t position, const uint8_t* data, size_t size, int64_t hold_until) {
  // A frame cannot go before positions already written. The size limit keeps size plus its padding
  // byte within 32 bits.
  if (!is_open() || position < length() || size > 0xFFFFFFFEu) return false;
  // Empty chunks fill the skipped positions, and more follow to hold this picture until
  // hold_until. With length 5, position 7 and hold_until 10, before is 2, after is 2 and
  // new_entries is 5.
  const int64_t before = position - length();
  const int64_t after = std::max<int64_t>(0, hold_until - position - 1);
  const int64_t new_entries = before + 1 + after;
  const int64_t pad = static_cast<int64_t>(size & 1);
  // For example, 5 entries and a 1001-byte frame give 40 + 1001 + 1 = 1042 bytes.
  const int64_t chunk_bytes =
      static_cast<int64_t>(kChunkHeaderBytes) * new_entries + static_cast<int64_t>(size) + pad;
  const int64_t entries_after = length() + new_entries;
  // What Finish will add must fit as well.
  const int64_t finished_bytes =
      end_ + chunk_bytes + 8 + entries_after * static_cast<int64_t>(kIndexEntryBytes);
  // The file must stay within max_file_bytes_ including idx1's 8-byte header and entries, and the
  // movi size must fit 32 bits with margin.
  if (finished_bytes > max_file_bytes_ || end_ + chunk_bytes - movi_list_ > 0xFFFFFFF0ll) {
    return false;
  }
  try {
    // Allocation failures are reported before anything is written. The reserve lets the later
    // push_back calls proceed without throwing.
    prefix_.clear();
    AppendEmptyChunks(prefix_, chunk_id_, before);
    const size_t at = prefix_.size();
    prefix_.resize(at + kChunkHeaderBytes);
    PutLE32(&prefix_[at], chunk_id_);
    PutLE32(&prefix_[at + 4], static_cast<uint32_t>(size));
    suffix_.assign(static_cast<size_t>(pad), 0);
    AppendEmptyChunks(suffix_, chunk_id_, after);
    index_.reserve(static_cast<size_t>(entries_after));
  } catch (const std::bad_alloc&) {
    return false;
  }

  // One pwritev writes the empty chunks, the frame chunk with its padding, and the holding chunks
  // in order.
  iovec parts[3] = {{prefix_.data(), prefix_.size()},
                    {const_cast<uint8_t*>(data), size},
                    {suffix_.data(), suffix_.size()}};
  int64_t offset = end_;
  int first = 0;
  while (first < 3) {
    const ssize_t put = ::pwritev(fd_, parts + first, 3 - first, offset);
    if (put < 0 && errno == EINTR) continue;
    // A partial frame past end_ is cut off by Finish.
    if (put <= 0) return false;
    offset += put;
    size_t left = static_cast<size_t>(put);
    // After a partial write, fully written parts are skipped and the partly written one is
    // advanced by what it already wrote.
    while (first < 3 && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      ++first;
    }
    if (first < 3) {
      parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }

  // Index entries are rebuilt by walking the same chunks from end_; offsets count from the movi
  // type at movi_list_ + 8.
  int64_t chunk = end_;
  auto add = [&](uint32_t chunk_size, uint32_t flags) {
    index_.push_back({chunk_id_, flags, static_cast<uint32_t>(chunk - movi_list_ - 8), chunk_size});
    chunk += static_cast<int64_t>(kChunkHeaderBytes) + chunk_size + (chunk_size & 1);
  };
  for (int64_t i = 0; i < before; ++i) add(0, 0);
  add(static_cast<uint32_t>(size), kAviIndexKeyFrame);
  for (int64_t i = 0; i < after; ++i) add(0, 0);
  // end_ moves only after every byte is written, so a failure leaves it at the last complete
  // frame.
  end_ = chunk;
  // The suggested buffer grows to the largest frame written.
  suggested_buffer_size_ = std::max(suggested_buffer_size_, static_cast<uint32_t>(size));
  return UpdateHeaders();
}

bool AviWriter::Finish() {
  if (!is_open()) return false;
  bool ok = true;
  std::vector<uint8_t> idx1;
  try {
    // An 8-byte chunk header plus one entry per frame position.
    idx1.resize(8 + index_.size() * kIndexEntryBytes);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (ok) {
    PutLE32(&idx1[0], kFourCCIdx1);
    PutLE32(&idx1[4], static_cast<uint32_t>(index_.size() * kIndexEntryBytes));
    uint8_t* e = idx1.data() + 8;
    for (const IndexEntry& entry : index_) {
      PutLE32(e, entry.chunk_id);
      PutLE32(e + 4, entry.flags);
      PutLE32(e + 8, entry.offset);
      PutLE32(e + 12, entry.size);
      e += kIndexEntryBytes;
    }
    // Frames are complete up to end_; anything after it is a frame that failed half-way.
    uint8_t flags_bytes[4];
    // The flag is set last, so it appears only once idx1 is written and the RIFF size covers it.
    ok = UpdateHeaders() && WriteAt(end_, idx1.data(), idx1.size()) &&
         ::ftruncate(fd_, end_ + static_cast<int64_t>(idx1.size())) == 0 &&
         Put32At(4, static_cast<uint32_t>(end_ + idx1.size() - 8)) &&
         ::pread(fd_, flags_bytes, 4, avih_data_ + kAvihFlags) == 4 &&
         Put32At(avih_data_ + kAvihFlags, GetLE32(flags_bytes) | kAviHasIndex);
  }
  // On failure the file is cut back to end_ with a RIFF size that excludes idx1, and the has-index
  // flag stays clear, so the reader walks movi.
  if (!ok && ::ftruncate(fd_, end_) == 0) Put32At(4, static_cast<uint32_t>(end_ - 8));
  // A failed close also makes Finish return false.
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  index_.clear();
  return ok && closed;
}

}  // namespace korvane
