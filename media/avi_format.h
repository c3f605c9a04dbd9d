#pragma once
// The pieces of the RIFF AVI 1.0 layout shared by Korvane's AVI writer and reader: four-character
// codes, little-endian access and the facts of the one video stream.
// Thread-safety: plain values and pure functions.

#include <cstddef>
#include <cstdint>

namespace korvane {

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

constexpr uint32_t kFourCCRiff = FourCC('R', 'I', 'F', 'F');
constexpr uint32_t kFourCCAvi = FourCC('A', 'V', 'I', ' ');
constexpr uint32_t kFourCCList = FourCC('L', 'I', 'S', 'T');
constexpr uint32_t kFourCCHdrl = FourCC('h', 'd', 'r', 'l');
constexpr uint32_t kFourCCAvih = FourCC('a', 'v', 'i', 'h');
constexpr uint32_t kFourCCStrl = FourCC('s', 't', 'r', 'l');
constexpr uint32_t kFourCCStrh = FourCC('s', 't', 'r', 'h');
constexpr uint32_t kFourCCStrf = FourCC('s', 't', 'r', 'f');
constexpr uint32_t kFourCCMovi = FourCC('m', 'o', 'v', 'i');
constexpr uint32_t kFourCCIdx1 = FourCC('i', 'd', 'x', '1');
constexpr uint32_t kFourCCJunk = FourCC('J', 'U', 'N', 'K');
constexpr uint32_t kFourCCVids = FourCC('v', 'i', 'd', 's');
constexpr uint32_t kFourCCMjpg = FourCC('M', 'J', 'P', 'G');
constexpr uint32_t kFourCCDib = FourCC('D', 'I', 'B', ' ');
constexpr uint32_t kFourCCUncompressedChunk = FourCC('0', '0', 'd', 'b');
constexpr uint32_t kFourCCCompressedChunk = FourCC('0', '0', 'd', 'c');

constexpr uint32_t kAviHasIndex = 0x10;       // avih flag: an idx1 chunk follows movi
constexpr uint32_t kAviIndexKeyFrame = 0x10;  // idx1 entry flag
constexpr uint32_t kBitmapRgb = 0;            // biCompression of uncompressed rows

constexpr size_t kAvihBytes = 56;
constexpr size_t kStrhBytes = 56;
constexpr size_t kBitmapInfoBytes = 40;
constexpr size_t kIndexEntryBytes = 16;

// Field offsets inside the avih and strh chunk data, for headers updated in place.
constexpr size_t kAvihFlags = 12;
constexpr size_t kAvihTotalFrames = 16;
constexpr size_t kAvihSuggestedBuffer = 28;
constexpr size_t kStrhLength = 32;
constexpr size_t kStrhSuggestedBuffer = 36;

// An AVI 1.0 file is kept below this size; larger ones need extended indexes that many readers
// do not handle.
constexpr int64_t kMaxAviFileBytes = int64_t{1} << 30;

// The video stream as the headers describe it.
struct AviStreamFormat {
  int32_t width = 0;
  int32_t height = 0;  // negative: rows stored top row first
  uint32_t rate = 15;  // frames per `scale` seconds
  uint32_t scale = 1;
  uint32_t handler = 0;      // strh fccHandler
  uint32_t compression = 0;  // biCompression: kBitmapRgb or a four-character code
  uint16_t bit_count = 24;
  uint32_t image_size = 0;  // biSizeImage
  uint32_t suggested_buffer_size = 0;
};

// Bytes of one uncompressed 24-bit row: width x 3 rounded up to 4.
inline size_t DibRowStride(int32_t width) {
  return ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
}

inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace korvane
