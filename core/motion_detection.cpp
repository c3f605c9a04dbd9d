/*
 * Compares a reference and a current picture pixel by pixel inside a mask. The result is a
 * percentage (ComparePictures), a bit map of changed and tested pixels (MapChangedPixels), or a
 * painted difference picture. The file also reads, writes, flips, removes and names mask files.
 * 24-bit pictures go through in blocks: absolute channel differences fill a stack buffer, and
 * counting, marking, spreading and blending then run over that block. Grey pictures are compared
 * directly per byte. Between steps, pixels are carried as mark bytes of 0 or 0xFF; these are
 * packed into 64-bit words for the map and unpacked again for painting.
 */
#include "core/motion_detection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/archive.h"
#include "media/jpeg_decoder.h"
#include "media/vector_clones.h"

namespace korvane {

namespace {

// Absolute differences of two byte runs: a contiguous loop the compiler vectorises.
KORVANE_VECTOR_CLONES
void AbsoluteDifferences(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t x = a[i], y = b[i];
    // Example: bytes 10 and 250 give 240 either way round, so no sign is needed.
    out[i] = x > y ? x - y : y - x;
  }
}

// Changed pixels of one block from the per-channel differences; branch-free. A block holds far
// fewer than 65536 pixels, so the counts stay in 16-bit lanes: twice the pixels per vector of
// 32-bit sums, and this loop, not memory, is what limits the comparison.
KORVANE_VECTOR_CLONES
uint32_t CountBlock24(const uint8_t* channel_differences, const uint8_t* mask, size_t count,
                      uint16_t limit, uint32_t& tested) {
  uint16_t changed = 0, in_mask = 0;
  for (size_t i = 0; i < count; ++i) {
    // At most 3 x 255 = 765, so the sum fits uint16_t without wrapping.
    const uint16_t d =
        static_cast<uint16_t>(channel_differences[3 * i] + channel_differences[3 * i + 1] +
                              channel_differences[3 * i + 2]);
    // Only a mask byte of exactly 1 counts as tested; every other value is skipped, not just 0.
    const uint16_t m = mask[i] == 1;
    in_mask = static_cast<uint16_t>(in_mask + m);
    changed = static_cast<uint16_t>(changed + (m & static_cast<uint16_t>(d >= limit)));
  }
  // Added, not assigned: the caller zeroes tested once, and every block adds into it.
  tested += in_mask;
  return changed;
}

// The sum of three channel differences a changed pixel reaches. In 64 bits: a threshold from
// 715,827,883 up would wrap to a negative limit in int. Above 765 no sum reaches it.
uint16_t PixelLimit24(int threshold) {
  const int64_t limit = int64_t{3} * threshold;
  // Example: threshold 30 gives 90. Threshold 300 gives 900, clamped to 766, which no sum reaches,
  // so nothing changes. A negative threshold gives 0, so every tested pixel counts as changed.
  return static_cast<uint16_t>(limit < 0 ? 0 : (limit > 766 ? 766 : limit));
}

// The grey-level difference a changed pixel reaches, in a byte; above 255 none can change.
uint8_t PixelLimitGrey(int threshold, bool& none_can_change) {
  // The flag is needed because a clamped limit of 255 would still be reached by a difference of
  // 255.
  none_can_change = threshold > 255;
  return static_cast<uint8_t>(threshold < 0 ? 0 : (none_can_change ? 255 : threshold));
}

KORVANE_VECTOR_CLONES
uint32_t CountChangedGrey(const uint8_t* ref, const uint8_t* cur, const uint8_t* mask, size_t count,
                          int threshold, uint32_t& tested) {
  // Byte-wide arithmetic keeps sixteen or thirty-two pixels in one vector.
  bool none_can_change = false;
  const uint8_t limit = PixelLimitGrey(threshold, none_can_change);
  uint32_t changed = 0, in_mask = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t x = ref[i], y = cur[i];
    const uint8_t d = x > y ? x - y : y - x;
    const uint32_t m = mask[i] == 1;
    in_mask += m;
    changed += m & static_cast<uint32_t>(d >= limit);
  }
  tested = in_mask;
  // The flag is applied after the loop so the loop stays branch-free; tested still holds the full
  // mask count.
  return none_can_change ? 0 : changed;
}

// As CountBlock24, and marks each changed pixel with 0xFF (else 0).
KORVANE_VECTOR_CLONES
uint32_t MarkBlock24(const uint8_t* channel_differences, const uint8_t* mask, size_t count,
                     uint16_t limit, uint8_t* marks, uint32_t& tested) {
  uint16_t changed = 0, in_mask = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t d =
        static_cast<uint16_t>(channel_differences[3 * i] + channel_differences[3 * i + 1] +
                              channel_differences[3 * i + 2]);
    const uint16_t m = mask[i] == 1;
    const uint16_t hit = m & static_cast<uint16_t>(d >= limit);
    // 0 - hit turns 1 into 0xFF and 0 into 0, the mark form that SpreadMarks, Blend and PackMarks
    // take.
    marks[i] = static_cast<uint8_t>(0 - hit);
    in_mask = static_cast<uint16_t>(in_mask + m);
    changed = static_cast<uint16_t>(changed + hit);
  }
  tested += in_mask;
  return changed;
}

KORVANE_VECTOR_CLONES
void SpreadMarks(const uint8_t* marks, uint8_t* spread, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Each mark is repeated for the pixel's three channels, so that Blend can select byte by byte.
    spread[3 * i] = marks[i];
    spread[3 * i + 1] = marks[i];
    spread[3 * i + 2] = marks[i];
  }
}

// out = highlight where marked, else current; contiguous bytes, so it vectorises plainly.
KORVANE_VECTOR_CLONES
void Blend(const uint8_t* marks, const uint8_t* highlight, const uint8_t* current, uint8_t* out,
           size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // A bitwise select: since every mark is all ones or all zeros, each byte comes whole from one
    // side.
    out[i] = static_cast<uint8_t>((marks[i] & highlight[i]) | (~marks[i] & current[i]));
  }
}

// Counts the changed pixels block by block, while a block's differences are in the first-level
// cache; with out, paints the difference picture there in the same pass.
uint32_t CompareBlocks24(const uint8_t* ref, const uint8_t* cur, const uint8_t* mask, size_t count,
                         int threshold, uint32_t colour, uint8_t* out, uint32_t& tested) {
  constexpr size_t kBlock = 1024;
  static_assert(kBlock < 65536, "the blocks count in 16 bits");
  // Aligned: over buffers that straddle cache lines the count measured 1.5x slower.
  // When painting, differences then holds the marks spread to three bytes a pixel.
  alignas(64) uint8_t differences[3 * kBlock];
  alignas(64) uint8_t marks[kBlock];
  alignas(64) uint8_t highlight[3 * kBlock];
  // The highlight is filled once, in blue, green, red byte order to match the pixels, and reused
  // for every block.
  if (out) {
    // Example: colour 0x0000FF, with red in the low byte, gives blue 0, green 0 and red 255.
    const uint8_t blue = (colour >> 16) & 0xFF, green = (colour >> 8) & 0xFF, red = colour & 0xFF;
    for (size_t i = 0; i < kBlock; ++i) {
      highlight[3 * i] = blue;
      highlight[3 * i + 1] = green;
      highlight[3 * i + 2] = red;
    }
  }
  const uint16_t limit = PixelLimit24(threshold);
  uint32_t changed = 0;
  // Zeroed here because the block helpers add into it.
  tested = 0;
  for (size_t start = 0; start < count; start += kBlock) {
    // The last block may be short: 2500 pixels give blocks of 1024, 1024 and 452.
    const size_t n = count - start < kBlock ? count - start : kBlock;
    AbsoluteDifferences(ref + 3 * start, cur + 3 * start, differences, 3 * n);
    if (!out) {
      changed += CountBlock24(differences, mask + start, n, limit, tested);
      continue;
    }
    changed += MarkBlock24(differences, mask + start, n, limit, marks, tested);
    // differences is reused for the spread marks, since the block's differences are not needed
    // after marking.
    SpreadMarks(marks, differences, n);
    Blend(differences, highlight, cur + 3 * start, out + 3 * start, 3 * n);
  }
  return changed;
}

KORVANE_VECTOR_CLONES
uint32_t PaintChangedGrey(const uint8_t* ref, const uint8_t* cur, const uint8_t* mask, size_t count,
                          int threshold, uint8_t highlight, uint8_t* out, uint32_t& tested) {
  bool none_can_change = false;
  const uint8_t limit = PixelLimitGrey(threshold, none_can_change);
  const uint8_t can_change = none_can_change ? 0 : 1;
  uint32_t changed = 0, in_mask = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t x = ref[i], y = cur[i];
    const uint8_t d = x > y ? x - y : y - x;
    const uint8_t m = mask[i] == 1;
    // can_change zeroes every hit when the threshold is above 255, without a branch.
    const uint8_t hit = m & static_cast<uint8_t>(d >= limit) & can_change;
    // Unmarked pixels copy current, so out is complete without a copy first.
    out[i] = hit ? highlight : y;
    in_mask += m;
    changed += hit;
  }
  tested = in_mask;
  return changed;
}

// Marks each changed grey pixel with 0xFF (else 0); byte-wide throughout, so thirty-two pixels
// go in one vector. The map counts its bits afterwards.
KORVANE_VECTOR_CLONES
void MarkBlockGrey(const uint8_t* ref, const uint8_t* cur, const uint8_t* mask, size_t count,
                   uint8_t limit, uint8_t can_change, uint8_t* marks) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t x = ref[i], y = cur[i];
    const uint8_t d = x > y ? x - y : y - x;
    // The same test as PaintChangedGrey, but it writes marks instead of pixels.
    const uint8_t hit = static_cast<uint8_t>((mask[i] == 1) & (d >= limit) & can_change);
    marks[i] = static_cast<uint8_t>(0 - hit);
  }
}

KORVANE_VECTOR_CLONES
void MarkTested(const uint8_t* mask, uint8_t* marks, size_t count) {
  // Marks every tested pixel with 0xFF, so the tested map packs the same way as the changed map.
  for (size_t i = 0; i < count; ++i) marks[i] = static_cast<uint8_t>(0 - (mask[i] == 1));
}

// PackMarks stores each word with its first mark in the lowest bits. PaintChangeMap then reads
// those words back byte by byte through UnpackBits, so byte i of the array must hold bits 8i to
// 8i+7.
static_assert(std::endian::native == std::endian::little,
              "maps are written byte by byte into their words");

// Marks (0 or 0xFF) to bits, first mark lowest. count: a multiple of 64.
void PackMarks(const uint8_t* marks, size_t count, uint64_t* words) {
  // Any remainder past a multiple of 64 would be dropped, so callers zero-pad the marks to whole
  // words first.
  for (size_t i = 0; i < count / 64; ++i) {
    const uint8_t* m = marks + 64 * i;
#if defined(__SSE2__)
    // One instruction gathers sixteen marks' top bits.
    uint64_t word = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 16 * k));
      // movemask takes each byte's top bit, so 0xFF gives 1 and 0 gives 0; group k lands in bits
      // 16k to 16k+15.
      word |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(v))) << (16 * k);
    }
#else
    // Each byte keeps a bit of its own, and the multiplication gathers them into the top byte
    // without a carry.
    uint64_t word = 0;
    for (int k = 0; k < 8; ++k) {
      uint64_t x = 0;
      std::memcpy(&x, m + 8 * k, 8);
      // The constant keeps bit j of byte j, and the multiply sums these distinct bits into byte 7;
      // the shift then brings that byte down. Because a mark is 0 or 0xFF, bit j comes out set
      // exactly when mark j is set.
      word |= (((x & 0x8040201008040201ull) * 0x0101010101010101ull) >> 56) << (8 * k);
    }
#endif
    words[i] = word;
  }
}

void UnpackBits(const uint8_t* bits, size_t count, uint8_t* marks) {
  for (size_t i = 0; i < count / 8; ++i) {
    // The multiply copies the input byte into all eight bytes, and the constant keeps bit j only
    // in byte j.
    const uint64_t spread = (bits[i] * 0x0101010101010101ull) & 0x8040201008040201ull;
    // The top bit of every byte that holds its bit, then that byte all ones.
    const uint64_t top = ((spread + 0x7F7F7F7F7F7F7F7Full) | spread) & 0x8080808080808080ull;
    // Each top bit is moved to bit 0, and multiplying by 0xFF fills its byte; bit j of input byte
    // i becomes mark 8i+j.
    const uint64_t x = (top >> 7) * 0xFF;
    std::memcpy(marks + 8 * i, &x, 8);
  }
}

bool Fits(const Picture& reference, const Picture& current, const Mask& mask) {
  // Negative sizes are refused here, before they could become huge size_t counts.
  if (reference.bits != current.bits || reference.width != current.width ||
      reference.height != current.height || mask.width != current.width ||
      mask.height != current.height || current.width < 0 || current.height < 0) {
    return false;
  }
  const size_t count = static_cast<size_t>(current.width) * current.height;
  const size_t bytes = count * current.BytesPerPixel();
  // Buffers may be longer than needed, but not shorter; rows are taken as tightly packed, width
  // times bytes per pixel.
  return reference.pixels.size() >= bytes && current.pixels.size() >= bytes &&
         mask.bytes.size() >= count;
}

void PrepareDifference(const Picture& current, Picture& difference) {
  difference.width = current.width;
  difference.height = current.height;
  difference.bits = current.bits;
  difference.palette = current.palette;
  // Sized like current's buffer, so every offset the comparison writes fits.
  difference.ResizePixels(current.pixels.size());
}

constexpr size_t kMapBlock = 1024;  // a multiple of 64: blocks start on whole words

}  // namespace

// Without a population-count instruction in the baseline, std::popcount calls into the
// runtime; these shifts and adds vectorise instead.
KORVANE_VECTOR_CLONES
uint32_t CountBits(const uint64_t* words, size_t count) {
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t x = words[i];
    // The bits are summed pairwise into 2-, 4- and then 8-bit fields.
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    x += x >> 8;
    x += x >> 16;
    x += x >> 32;
    // The later shifts gather the byte counts into the low byte, which holds at most 64, so & 0x7F
    // keeps the word's count.
    total += x & 0x7F;
  }
  return static_cast<uint32_t>(total);
}

float ComparePictures(const Picture& reference, const Picture& current, const Mask& mask,
                      int threshold, Picture* difference, uint32_t colour) {
  // -1 marks a misfit, as distinct from 0 for an empty mask.
  if (!Fits(reference, current, mask)) return -1.0f;
  const size_t count = static_cast<size_t>(current.width) * current.height;
  const uint8_t* ref = reference.pixels.data();
  const uint8_t* cur = current.pixels.data();
  uint8_t* out = nullptr;
  if (difference) {
    PrepareDifference(current, *difference);
    out = difference->pixels.data();
  }
  uint32_t tested = 0, changed = 0;
  // Any other depth takes the grey path at one byte per pixel, with highlight (1 << bits) - 1,
  // which is 255 for 8 bits.
  if (current.bits == 24) {
    changed = CompareBlocks24(ref, cur, mask.bytes.data(), count, threshold, colour, out, tested);
  } else if (out) {
    // Grey: the highest index.
    changed = PaintChangedGrey(ref, cur, mask.bytes.data(), count, threshold,
                               static_cast<uint8_t>((1u << current.bits) - 1), out, tested);
  } else {
    changed = CountChangedGrey(ref, cur, mask.bytes.data(), count, threshold, tested);
  }
  // A mask with no tested pixel would otherwise divide by zero.
  if (tested == 0) return 0.0f;
  // Example: 150 changed out of 6000 tested gives 2.5.
  return static_cast<float>(changed) * 100.0f / static_cast<float>(tested);
}

bool MapChangedPixels(const Picture& reference, const Picture& current, const Mask& mask,
                      int threshold, ChangeMap& map, bool with_tested) {
  // Sizes and counts are reset first, so a failed call leaves no stale map behind.
  map.width = map.height = 0;
  map.words_per_row = 0;
  map.tested_count = map.changed_count = 0;
  if (!Fits(reference, current, mask)) {
    map.changed.clear();
    map.tested.clear();
    return false;
  }
  const int32_t width = current.width, height = current.height;
  // Each row is rounded up to whole words: width 100 takes 2 words, or 128 bits, of which the last
  // 28 stay 0.
  const size_t words = (static_cast<size_t>(width) + 63) / 64;
  try {
    // Every word is written below: no need to clear them first.
    map.changed.resize(words * height);
    map.tested.resize(with_tested ? words * height : 0);
  } catch (const std::bad_alloc&) {
    // Both buffers are emptied, so the map stays consistent with the zero sizes set above.
    map.changed.clear();
    map.tested.clear();
    return false;
  }
  // Sizes are set only once the buffers exist.
  map.width = width;
  map.height = height;
  map.words_per_row = words;
  const uint16_t limit24 = PixelLimit24(threshold);
  bool none_can_change = false;
  const uint8_t limit_grey = PixelLimitGrey(threshold, none_can_change);
  // As in PaintChangedGrey, a threshold above 255 zeroes every grey hit.
  const uint8_t can_change = none_can_change ? 0 : 1;
  alignas(64) uint8_t differences[3 * kMapBlock];
  alignas(64) uint8_t marks[kMapBlock];
  alignas(64) uint8_t tested_marks[kMapBlock];
  // MarkBlock24 adds into this, but the map's counts are taken from its bits at the end.
  uint32_t tested = 0;
  for (int32_t row = 0; row < height; ++row) {
    for (size_t start = 0; start < static_cast<size_t>(width); start += kMapBlock) {
      const size_t n = std::min(kMapBlock, static_cast<size_t>(width) - start);
      // One index serves the mask and the grey bytes; 24-bit bytes are at three times it.
      const size_t at = static_cast<size_t>(row) * width + start;
      const uint8_t* m = mask.bytes.data() + at;
      if (current.bits == 24) {
        AbsoluteDifferences(reference.pixels.data() + 3 * at, current.pixels.data() + 3 * at,
                            differences, 3 * n);
        MarkBlock24(differences, m, n, limit24, marks, tested);
      } else {
        MarkBlockGrey(reference.pixels.data() + at, current.pixels.data() + at, m, n, limit_grey,
                      can_change, marks);
      }
      // The row's last word: the bits past the width stay 0.
      const size_t padded = (n + 63) & ~size_t{63};
      // Example: n = 100 pads to 128, and marks 100 to 127 are zeroed so that PackMarks packs
      // whole words.
      std::memset(marks + n, 0, padded - n);
      // start is a multiple of 1024, so start / 64 is a whole word index within the row.
      const size_t word = row * words + start / 64;
      PackMarks(marks, padded, map.changed.data() + word);
      if (!with_tested) continue;
      MarkTested(m, tested_marks, n);
      std::memset(tested_marks + n, 0, padded - n);
      PackMarks(tested_marks, padded, map.tested.data() + word);
    }
  }
  // Without with_tested this counts an empty vector and gives 0.
  map.tested_count = CountBits(map.tested.data(), map.tested.size());
  map.changed_count = CountBits(map.changed.data(), map.changed.size());
  return true;
}

void PaintChangeMap(const Picture& current, const ChangeMap& map, uint32_t colour,
                    Picture& difference) {
  PrepareDifference(current, difference);
  // If the map does not fit, or current is shorter than its rows, difference is sized but left
  // unpainted.
  if (map.width != current.width || map.height != current.height ||
      current.pixels.size() < current.RowBytes() * static_cast<size_t>(current.height)) {
    return;
  }
  const int bpp = current.BytesPerPixel();
  alignas(64) uint8_t marks[kMapBlock];
  alignas(64) uint8_t spread[3 * kMapBlock];
  alignas(64) uint8_t highlight[3 * kMapBlock];
  if (bpp == 3) {
    const uint8_t blue = (colour >> 16) & 0xFF, green = (colour >> 8) & 0xFF, red = colour & 0xFF;
    for (size_t i = 0; i < kMapBlock; ++i) {
      highlight[3 * i] = blue;
      highlight[3 * i + 1] = green;
      highlight[3 * i + 2] = red;
    }
  } else {
    // Grey: the highest index.
    std::memset(highlight, static_cast<int>((1u << current.bits) - 1), kMapBlock);
  }
  for (int32_t row = 0; row < map.height; ++row) {
    const uint64_t* bits = map.ChangedRow(row);
    for (size_t start = 0; start < static_cast<size_t>(map.width); start += kMapBlock) {
      const size_t n = std::min(kMapBlock, static_cast<size_t>(map.width) - start);
      // A byte offset: row-major pixel index times bytes per pixel.
      const size_t at = (static_cast<size_t>(row) * map.width + start) * bpp;
      // The padded count never exceeds kMapBlock, because kMapBlock is a multiple of 64, so marks
      // holds it.
      UnpackBits(reinterpret_cast<const uint8_t*>(bits + start / 64), (n + 63) & ~size_t{63},
                 marks);
      if (bpp == 3) {
        SpreadMarks(marks, spread, n);
        Blend(spread, highlight, current.pixels.data() + at, difference.pixels.data() + at, 3 * n);
      } else {
        Blend(marks, highlight, current.pixels.data() + at, difference.pixels.data() + at, n);
      }
    }
  }
}

Status ReadMaskFile(const std::string& path, Mask& mask) {
  std::string file;
  if (Status read = ReadWholeFile(path, file); !read.ok()) return read;
  const Status no_mask = Status::Error(path + " holds no mask");
  const int64_t size = static_cast<int64_t>(file.size());
  // Fewer than 8 bytes cannot hold the header.
  if (size < 8) return no_mask;
  const auto* header = reinterpret_cast<const uint8_t*>(file.data());
  // Reads little-endian whatever the host order, matching WriteMaskFile.
  auto le32 = [](const uint8_t* p) {
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
  };
  const int32_t width = le32(header), height = le32(header + 4);
  if (width <= 0 || height <= 0) return no_mask;
  const int64_t count = static_cast<int64_t>(width) * height;
  // The size must match exactly: anything else was not written by us.
  if (count > kMaxPicturePixels || size - 8 != count) return no_mask;
  std::vector<uint8_t> bytes;
  try {
    // Copied into a local first, so mask stays untouched on failure.
    bytes.assign(file.begin() + 8, file.end());
  } catch (const std::bad_alloc&) {
    return Status::FromErrno(path, ENOMEM);
  }
  mask.width = width;
  mask.height = height;
  mask.bytes = std::move(bytes);
  return Status::Ok();
}

Status WriteMaskFile(const std::string& path, const Mask& mask) {
  // An empty mask is refused before anything is written.
  if (!mask.IsValid()) return Status::FromErrno(path, EINVAL);
  std::string bytes(8, '\0');
  for (int i = 0; i < 4; ++i) {
    // Little-endian byte by byte, the layout ReadMaskFile expects.
    bytes[i] = static_cast<char>(static_cast<uint32_t>(mask.width) >> (8 * i));
    bytes[4 + i] = static_cast<char>(static_cast<uint32_t>(mask.height) >> (8 * i));
  }
  bytes.append(reinterpret_cast<const char*>(mask.bytes.data()), mask.bytes.size());
  return ReplaceFile(path, bytes, NewFileMode::kShared);
}

void FlipMaskRows(Mask& mask) {
  if (!mask.IsValid()) return;
  const size_t row = static_cast<size_t>(mask.width);
  // Rows swap from the ends inward; with an odd height the middle row stays where it is.
  for (int32_t top = 0, bottom = mask.height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(mask.bytes.begin() + top * row, mask.bytes.begin() + (top + 1) * row,
                     mask.bytes.begin() + bottom * row);
  }
}

bool RemoveOldMaskFile(const std::string& folder, const std::string& path, std::string& note) {
  namespace fs = std::filesystem;
  std::error_code error;
  // symlink_status counts a link as present even when its target is gone, so the link still faces
  // the checks below.
  if (!fs::exists(fs::symlink_status(path, error))) return true;
  const fs::path target = fs::weakly_canonical(path, error);
  // Both sides are resolved through symlinks, so the comparison is by real folder; an empty folder
  // means the working directory.
  const fs::path home = fs::weakly_canonical(folder.empty() ? "." : folder, error);
  Mask mask;
  // Only a file directly in the folder passes, since a file in a subfolder has another parent.
  if (error || target.parent_path() != home) {
    note = path + " is outside the program folder; left in place";
  } else if (!ReadMaskFile(target.string(), mask).ok()) {
    note = path + " is no mask file; left in place";
  } else if (!fs::remove(target, error) || error) {
    note = path + " could not be removed: " + error.message();
  } else {
    return true;
  }
  return false;
}

std::string MaskFileName(int camera_id, int hour, int minute, int second) {
  char name[64];
  // Example: camera 3 at 7:05:09 gives mask_id3_07-05-09.bin; 64 bytes hold any int values.
  std::snprintf(name, sizeof name, "mask_id%d_%02d-%02d-%02d.bin", camera_id, hour, minute, second);
  return name;
}

}  // namespace korvane
