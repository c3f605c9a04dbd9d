/*
 * Reads uncompressed BMP files, from a path or from memory through fmemopen, into red-green-blue
 * buffers with the top row first, and writes 24-bit and palette BMPs. ReadBmp and ReadBmpMemory
 * both hand their stream to ReadPixels, which calls ReadHeader first. Every read goes through
 * Read, which adds to bytes_read_, so the data offset and the row padding are found from that
 * count without seeking. The writers build the 54-byte header with MakeHeader and create the file
 * through OpenOwnStream. They unlink the file when any write or the close fails. Each public call
 * first resets status_ to "OK".
 */
#include "media/bmp.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "platform/own_file.h"

namespace korvane {

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;
// At 3 output bytes per pixel this bounds the decoded buffer to 192 MiB.
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A picture file created as OpenOwnFile does (never through a link, never a FIFO); null when
// not, with status the refusal (and refused set) or, when the system refused, failed.
File CreateFile(const std::string& path, std::string& status, bool& refused, const char* failed) {
  std::FILE* file = nullptr;
  const Status opened = OpenOwnStream(path, OwnFileMode::kReplace, file);
  // A failure without a system error number is OpenOwnStream's own refusal and is reported in its
  // own words; a system failure gets the caller's text instead.
  refused = !opened.ok() && opened.error_number() == 0;
  if (!opened.ok()) status = refused ? opened.message() : failed;
  return File(file);
}

// Rows are padded to whole 32-bit words: width 5 at 24 bits is 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes; width 33 at 1 bit gives 2 words, so 8 bytes.
uint64_t RowStride(uint64_t width, uint64_t bits) { return ((width * bits + 31) / 32) * 4; }

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The array starts zeroed, so the reserved fields, compression (uncompressed) and resolution stay
// 0. The height is written positive, which marks the rows as stored bottom first.
std::array<uint8_t, kHeaderBytes> MakeHeader(uint32_t file_size, uint32_t data_offset, int width,
                                             int height, int bits, uint32_t image_size,
                                             uint32_t colours) {
  std::array<uint8_t, kHeaderBytes> h{};
  h[0] = 'B';
  h[1] = 'M';
  Put32(&h[2], file_size);
  Put32(&h[10], data_offset);
  Put32(&h[14], kInfoHeaderBytes);
  Put32(&h[18], static_cast<uint32_t>(width));
  Put32(&h[22], static_cast<uint32_t>(height));
  Put16(&h[26], 1);
  Put16(&h[28], static_cast<uint16_t>(bits));
  Put32(&h[34], image_size);
  // The same value goes into the colours-used and the colours-important fields.
  Put32(&h[46], colours);
  Put32(&h[50], colours);
  return h;
}

// Width and height a writer accepts: positive, and a file size the 32-bit field can hold.
bool WritableSize(int width, int height, uint64_t stride, uint64_t extra) {
  // Both factors are widened to 64 bits, so the product cannot overflow before it is compared with
  // the 32-bit file-size limit.
  return width > 0 && height > 0 && stride * static_cast<uint64_t>(height) + extra <= 0xFFFFFFFFu;
}

}  // namespace

struct CBMPFile::Header {
  uint32_t data_offset = 0;
  uint32_t info_size = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bits = 0;
  uint32_t compression = 0;
  uint32_t colours_used = 0;
};

size_t CBMPFile::Read(std::FILE* file, void* into, size_t n) {
  const size_t got = std::fread(into, 1, n, file);
  bytes_read_ += got;
  return got;
}

// Reads into a scratch buffer instead of seeking, so the skip works on any stream and bytes_read_
// stays the true stream position.
bool CBMPFile::Skip(std::FILE* file, uint64_t n) {
  uint8_t scratch[4096];
  while (n > 0) {
    const size_t want = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
    if (Read(file, scratch, want) != want) return false;
    n -= want;
  }
  return true;
}

bool CBMPFile::ReadHeader(std::FILE* file, Header& header) {
  uint8_t signature[2] = {0, 0};
  if (Read(file, signature, 2) != 2 || signature[0] != 'B' || signature[1] != 'M') {
    status_ = "Not a valid BMP File";
    return false;
  }
  // Field sizes in file order, from the file size to the colours important.
  static constexpr int kFieldBytes[] = {4, 2, 2, 4, 4, 4, 4, 2, 2, 4, 4, 4, 4, 4, 4};
  // Index 3 is the data offset, 4 the info size, 5 and 6 width and height, 8 bits, 9 compression
  // and 13 colours used; after the loop 54 bytes have been counted.
  uint32_t fields[15] = {};
  for (int i = 0; i < 15; ++i) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    const size_t n = static_cast<size_t>(kFieldBytes[i]);
    if (Read(file, bytes, n) != n) {
      status_ = "Read Error!";
      return false;
    }
    fields[i] = n == 4 ? Le32(bytes) : Le16(bytes);
  }
  header.data_offset = fields[3];
  header.info_size = fields[4];
  header.width = static_cast<int32_t>(fields[5]);
  header.height = static_cast<int32_t>(fields[6]);
  header.bits = static_cast<uint16_t>(fields[8]);
  header.compression = fields[9];
  header.colours_used = fields[13];
  if (header.compression != 0) {
    status_ = "This is a compressed file.";
    return false;
  }
  // What the pixel loop cannot read safely is refused here, before anything is allocated.
  if (header.info_size < kInfoHeaderBytes) {
    status_ = "Unsupported BMP header";
    return false;
  }
  if (header.bits != 1 && header.bits != 4 && header.bits != 8 && header.bits != 24) {
    status_ = "Only 1, 4, 8 and 24 bit files are supported";
    return false;
  }
  // A negative height (rows stored top first) is refused along with zero. Both values are below
  // 2^31, so their 64-bit product cannot overflow.
  if (header.width <= 0 || header.height <= 0 ||
      static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height) > kMaxPixels) {
    status_ = "Unsupported picture size";
    return false;
  }
  return true;
}

bool CBMPFile::ReadBmpInfo(const std::string& path, int& width, int& height, int& bits) {
  status_ = "OK";
  bytes_read_ = 0;
  width = height = bits = 0;
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    status_ = "Can't open file for reading :\n" + path;
    return false;
  }
  Header header;
  if (!ReadHeader(file.get(), header)) return false;
  width = header.width;
  height = header.height;
  bits = header.bits;
  return true;
}

std::optional<std::vector<uint8_t>> CBMPFile::ReadBmp(const std::string& path, int& width,
                                                      int& height) {
  status_ = "OK";
  bytes_read_ = 0;
  width = height = 0;
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    status_ = "Can't open file for reading :\n" + path;
    return std::nullopt;
  }
  return ReadPixels(file.get(), width, height);
}

std::optional<std::vector<uint8_t>> CBMPFile::ReadBmpMemory(const uint8_t* data, size_t size,
                                                            int& width, int& height) {
  status_ = "OK";
  bytes_read_ = 0;
  width = height = 0;
  if (data == nullptr || size == 0) {
    status_ = "Not a valid BMP File";
    return std::nullopt;
  }
  // The stream is opened for reading only, so nothing is written through the cast-away const.
  File file(fmemopen(const_cast<uint8_t*>(data), size, "rb"));
  if (!file) {
    status_ = "Can't open file for reading :\n(memory)";
    return std::nullopt;
  }
  return ReadPixels(file.get(), width, height);
}

std::optional<std::vector<uint8_t>> CBMPFile::ReadPixels(std::FILE* file, int& width, int& height) {
  Header header;
  if (!ReadHeader(file, header)) return std::nullopt;
  // A longer info header (later versions of the format) is skipped, so the palette is found.
  if (!Skip(file, header.info_size - kInfoHeaderBytes)) {
    status_ = "Read Error!";
    return std::nullopt;
  }
  const int bits = header.bits;
  // Indices past the palette's end show black, never memory outside it.
  std::array<std::array<uint8_t, 3>, 256> palette{};  // red, green, blue
  if (bits != 24) {
    // Zero colours used means a full palette of 2^bits entries: 2 entries for 1 bit, 256 for 8
    // bits. A 24-bit file reads no palette here; any bytes before its pixels are skipped below.
    const uint32_t colours = header.colours_used == 0 ? (1u << bits) : header.colours_used;
    // More entries than 256 would overrun the palette array.
    if (colours > 256) {
      status_ = "Corrupt palette";
      return std::nullopt;
    }
    for (uint32_t i = 0; i < colours; ++i) {
      uint8_t entry[4];
      if (Read(file, entry, 4) != 4) {
        status_ = "Read Error!";
        return std::nullopt;
      }
      // Entries are stored blue, green, red and a fourth byte, which is dropped.
      palette[i] = {entry[2], entry[1], entry[0]};
    }
  }
  // A data offset inside bytes already read would mean going back in the stream, which this reader
  // does not do.
  if (bytes_read_ > header.data_offset) {
    status_ = "Corrupt palette";
    return std::nullopt;
  }
  if (!Skip(file, header.data_offset - bytes_read_)) {
    status_ = "Read Error!";
    return std::nullopt;
  }

  width = header.width;
  height = header.height;
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> row;
  try {
    rgb.assign(w * h * 3, 0);  // black where the file holds no pixel
    // Holds one unpadded file row: width 5 at 4 bits is (20 + 7) / 8 = 3 bytes.
    row.resize((w * bits + 7) / 8);
  } catch (const std::bad_alloc&) {
    status_ = "Memory alloc Failed";
    return std::nullopt;
  }
  for (size_t file_row = 0; file_row < h; ++file_row) {
    // With the rows stored bottom first, file row 0 fills the last output row.
    uint8_t* out = &rgb[(h - 1 - file_row) * w * 3];
    // A short read at the end of the file makes got smaller; the pixels past it keep the zeros set
    // above.
    const size_t got = Read(file, row.data(), row.size());
    if (bits == 24) {
      // File bytes come blue, green, red and are swapped into red, green, blue.
      for (size_t x = 0; x < w && x * 3 + 3 <= got; ++x) {
        out[x * 3] = row[x * 3 + 2];
        out[x * 3 + 1] = row[x * 3 + 1];
        out[x * 3 + 2] = row[x * 3];
      }
    } else {
      const unsigned mask = (1u << bits) - 1u;
      for (size_t x = 0; x < w; ++x) {
        const size_t bit = x * bits;
        if (bit / 8 >= got) break;
        // Pixels fill each byte from its high bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0;
        // at 1 bit, x = 3 shifts by 8 - 1 - 3 = 4.
        const int shift = 8 - bits - static_cast<int>(bit % 8);
        const auto& colour = palette[(row[bit / 8] >> shift) & mask];
        out[x * 3] = colour[0];
        out[x * 3 + 1] = colour[1];
        out[x * 3 + 2] = colour[2];
      }
    }
    // The padding is counted from the data offset, so each row ends on a 4-byte boundary of the
    // pixel data: after a 15-byte row, (4 - 15 % 4) % 4 = 1 byte is skipped.
    const uint64_t pad = (4 - (bytes_read_ - header.data_offset) % 4) % 4;
    if (!Skip(file, pad)) {
      status_ = "Read Error";
      return std::nullopt;
    }
  }
  return rgb;
}

bool CBMPFile::WriteBmp24(const std::string& path, const uint8_t* pixels, int width, int height) {
  status_ = "OK";
  refused_ = false;
  // A negative width becomes 0 here, so the stride is 0 and WritableSize then refuses it through
  // its width test.
  const uint64_t stride = RowStride(static_cast<uint64_t>(width > 0 ? width : 0), 24);
  if (pixels == nullptr || !WritableSize(width, height, stride, kHeaderBytes)) {
    status_ = "Unsupported picture size";
    return false;
  }
  // Fits 32 bits because WritableSize has checked the same sum.
  const uint32_t file_size = static_cast<uint32_t>(stride * height + kHeaderBytes);
  File file = CreateFile(path, status_, refused_, "Can't open file for writing");
  if (!file) return false;
  // With no palette the pixels start right after the 54 header bytes; the image size is left 0,
  // which the format permits for uncompressed pictures.
  const auto header = MakeHeader(file_size, kHeaderBytes, width, height, 24, 0, 0);
  bool ok = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  const uint8_t zeros[4] = {0, 0, 0, 0};
  // Width 5: stride 16 and row bytes 15, so 1 padding byte per row.
  const size_t pad = static_cast<size_t>(stride) - row_bytes;
  for (int y = 0; ok && y < height; ++y) {
    ok = std::fwrite(pixels + static_cast<size_t>(y) * row_bytes, 1, row_bytes, file.get()) ==
             row_bytes &&
         std::fwrite(zeros, 1, pad, file.get()) == pad;
  }
  // A full disk may only show when the buffer is flushed.
  if (std::fclose(file.release()) != 0) ok = false;
  if (!ok) {
    status_ = "fwrite error\nGiving up";
    ::unlink(path.c_str());  // a cut picture is never recorded, so nothing would delete it
  }
  return ok;
}

bool CBMPFile::WriteBmpPalette(const std::string& path, const uint8_t* pixels, int width,
                               int height, int bits, int colours, const uint32_t* palette) {
  status_ = "OK";
  refused_ = false;
  // 24-bit pictures go through WriteBmp24 instead.
  if (bits == 24) {
    status_ = "We don't do 24-bit files in here, sorry";
    return false;
  }
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
    status_ = "Error : nBits > 8????";
    return false;
  }
  if (colours < 1 || colours > 256 || palette == nullptr) {
    status_ = "Corrupt palette";
    return false;
  }
  const uint32_t palette_bytes = static_cast<uint32_t>(colours) * 4;
  const uint64_t stride = RowStride(static_cast<uint64_t>(width > 0 ? width : 0), bits);
  if (pixels == nullptr || !WritableSize(width, height, stride, kHeaderBytes + palette_bytes)) {
    status_ = "Unsupported picture size";
    return false;
  }
  // Example: width 10 at 4 bits with 16 colours gives stride 8, so 16 bytes for 2 rows, a data
  // offset of 54 + 64 = 118 and a file of 134 bytes.
  const uint32_t image_size = static_cast<uint32_t>(stride * height);
  const uint32_t data_offset = kHeaderBytes + palette_bytes;
  const uint32_t file_size = data_offset + image_size;
  File file = CreateFile(path, status_, refused_, "Can't Open");
  if (!file) return false;
  // Counts the bytes actually written by every part, so a short write anywhere shows up as a
  // mismatch with file_size at the end.
  uint64_t written = 0;
  const auto header = MakeHeader(file_size, data_offset, width, height, bits, image_size,
                                 static_cast<uint32_t>(colours));
  written += std::fwrite(header.data(), 1, header.size(), file.get());
  std::vector<uint8_t> bytes(palette_bytes);
  for (int i = 0; i < colours; ++i) {
    // The fourth byte of each entry stays 0.
    bytes[i * 4] = static_cast<uint8_t>(palette[i]);            // blue
    bytes[i * 4 + 1] = static_cast<uint8_t>(palette[i] >> 8);   // green
    bytes[i * 4 + 2] = static_cast<uint8_t>(palette[i] >> 16);  // red
  }
  written += std::fwrite(bytes.data(), 1, bytes.size(), file.get());

  const unsigned mask = (1u << bits) - 1u;
  // The same buffer now holds one padded row at a time.
  bytes.assign(static_cast<size_t>(stride), 0);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = pixels + static_cast<size_t>(y) * width;
    size_t out = 0;
    unsigned accumulator = 0;
    int collected = 0;
    for (int x = 0; x < width; ++x) {
      // Earlier pixels move toward the high bits: at 4 bits, indices 3 and 5 become the byte 0x35.
      // Because the bits count divides 8, collected reaches exactly 8.
      accumulator = (accumulator << bits) | (in[x] & mask);
      collected += bits;
      if (collected == 8) {
        bytes[out++] = static_cast<uint8_t>(accumulator);
        accumulator = 0;
        collected = 0;
      }
    }
    // A partial last byte keeps its pixels in the high-order bits.
    if (collected > 0) bytes[out++] = static_cast<uint8_t>(accumulator << (8 - collected));
    // Clears the rest of the row, padding included, so no bytes of the previous row remain in it.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(out), bytes.end(), 0);
    written += std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  }
  // The close comes before the check, so a failure that only appears on flushing also counts.
  const bool closed = std::fclose(file.release()) == 0;
  if (written != file_size || !closed) {
    status_ = "byteswritten != filesize";
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

bool DecodeBmp(const uint8_t* data, size_t size, Picture& picture) {
  CBMPFile reader;
  int width = 0, height = 0;
  std::optional<std::vector<uint8_t>> rgb = reader.ReadBmpMemory(data, size, width, height);
  if (!rgb) {
    // Swapping with an empty vector frees the pixel memory, while width and height are left as
    // they were.
    std::vector<uint8_t>().swap(picture.pixels);
    return false;
  }
  // The reader hands rows top first in red, green, blue; pictures run bottom first in blue,
  // green, red.
  const size_t row = static_cast<size_t>(width) * 3;
  picture.ResizePixels(row * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* from = rgb->data() + row * y;
    uint8_t* to = picture.pixels.data() + row * (height - 1 - y);
    for (size_t x = 0; x < row; x += 3) {
      to[x] = from[x + 2];
      to[x + 1] = from[x + 1];
      to[x + 2] = from[x];
    }
  }
  // The size fields are set only after every pixel has been copied.
  picture.width = width;
  picture.height = height;
  picture.bits = 24;
  return true;
}

}  // namespace korvane
