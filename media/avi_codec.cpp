/*
 * Turns 24-bit pictures into AVI frame chunks and back. MakeAviCodec picks one of two private
 * codec classes; each supplies the stream headers through FormatOf, the chunk id, and an Encode
 * that either points into the picture or fills the caller's scratch buffer. Decoding does not use
 * those objects: DecodeAviFrame goes by the stream's compression code alone. CanDecodeAviFormat
 * gates decoding and bounds the pixel count before anything is allocated.
 */
#include "media/avi_codec.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "media/jpeg_decoder.h"
#include "media/jpeg_writer.h"

namespace korvane {

namespace {

// The pixel buffer may be longer than height rows of RowBytes; the extra bytes are never read.
bool IsFrameSized(const Picture& picture) {
  return picture.bits == 24 && picture.width > 0 && picture.height > 0 &&
         picture.pixels.size() >= picture.RowBytes() * static_cast<size_t>(picture.height);
}

// Both codecs announce the size of an uncompressed frame: the suggested buffer size never has
// to grow for Motion JPEG at usual qualities.
AviStreamFormat FormatOf(int32_t width, int32_t height, uint32_t rate, uint32_t handler,
                         uint32_t compression) {
  AviStreamFormat format;
  format.width = width;
  format.height = height;
  format.rate = rate;
  format.handler = handler;
  format.compression = compression;
  // Example: width 101 gives 303 row bytes, padded to a 304-byte stride, so height 2 yields 608.
  format.image_size = static_cast<uint32_t>(DibRowStride(width) * height);
  format.suggested_buffer_size = format.image_size;
  return format;
}

class UncompressedCodec : public AviCodec {
 public:
  AviStreamFormat StreamFormat(int32_t width, int32_t height, uint32_t rate) const override {
    return FormatOf(width, height, rate, 0, kBitmapRgb);
  }
  uint32_t ChunkId() const override { return kFourCCUncompressedChunk; }
  bool Encode(const Picture& picture, std::vector<uint8_t>& scratch, const uint8_t*& data,
              size_t& size) override {
    if (!IsFrameSized(picture)) return false;
    const size_t row = picture.RowBytes();
    const size_t stride = DibRowStride(picture.width);
    size = stride * picture.height;
    // Both are bottom row first; rows already a multiple of 4 long go out as they are.
    if (stride == row) {
      data = picture.pixels.data();
      return true;
    }
    // An allocation failure turns into a false return instead of an exception.
    try {
      scratch.resize(size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (int y = 0; y < picture.height; ++y) {
      uint8_t* out = scratch.data() + stride * y;
      std::memcpy(out, picture.pixels.data() + row * y, row);
      std::memset(out + row, 0, stride - row);
    }
    data = scratch.data();
    return true;
  }
};

class MotionJpegCodec : public AviCodec {
 public:
  explicit MotionJpegCodec(int quality) : quality_(quality) {}
  AviStreamFormat StreamFormat(int32_t width, int32_t height, uint32_t rate) const override {
    return FormatOf(width, height, rate, kFourCCMjpg, kFourCCMjpg);
  }
  uint32_t ChunkId() const override { return kFourCCCompressedChunk; }
  bool Encode(const Picture& picture, std::vector<uint8_t>& scratch, const uint8_t*& data,
              size_t& size) override {
    // size comes from the encoder, and data points into scratch, so the frame stays valid only
    // until scratch is next used.
    if (!IsFrameSized(picture) || !EncodeJpegReusing(picture, quality_, false, scratch, size)) {
      return false;
    }
    data = scratch.data();
    return true;
  }

 private:
  int quality_;
};

bool IsMotionJpeg(const AviStreamFormat& format) {
  // Both upper- and lower-case spellings of the code are accepted when reading.
  return format.compression == kFourCCMjpg || format.compression == FourCC('m', 'j', 'p', 'g');
}

}  // namespace

const char* CodecName(VideoCodec codec) {
  return codec == VideoCodec::kUncompressed ? "Full Frames (Uncompressed)" : "Motion JPEG";
}

std::unique_ptr<AviCodec> MakeAviCodec(const CodecChoice& choice) {
  if (choice.codec == VideoCodec::kUncompressed) return std::make_unique<UncompressedCodec>();
  // Out-of-range qualities are clamped: 0 becomes 1, 150 becomes 100.
  int quality = choice.quality;
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  return std::make_unique<MotionJpegCodec>(quality);
}

bool IsUncompressedFormat(const AviStreamFormat& format) {
  return format.compression == kBitmapRgb && format.bit_count == 24;
}

bool CanDecodeAviFormat(const AviStreamFormat& format) {
  // INT32_MIN is refused because std::abs cannot negate it. The product is taken in 64 bits, so a
  // width of 65536 by a height of 65536 is compared with the limit instead of overflowing.
  if (format.width <= 0 || format.height == 0 || format.height == INT32_MIN) return false;
  const int64_t pixels = static_cast<int64_t>(format.width) * std::abs(format.height);
  if (pixels > kMaxPicturePixels) return false;
  return IsUncompressedFormat(format) || IsMotionJpeg(format);
}

bool DecodeAviFrame(const AviStreamFormat& format, const uint8_t* data, size_t size,
                    Picture& picture) {
  if (!CanDecodeAviFormat(format)) return false;
  const int32_t width = format.width;
  const int32_t height = std::abs(format.height);
  // A JPEG frame must decode to exactly the stream's size; on any failure picture is left as it
  // was.
  if (IsMotionJpeg(format)) {
    Picture decoded;
    if (!DecodeJpeg(data, size, decoded)) return false;
    if (decoded.width != width || decoded.height != height) return false;
    picture = std::move(decoded);
    return true;
  }
  const size_t stride = DibRowStride(width);
  const size_t row = static_cast<size_t>(width) * 3;
  // A frame shorter than height padded rows is refused before any copy.
  if (size < stride * height) return false;
  Picture decoded;
  try {
    decoded.pixels.resize(row * height);
  } catch (const std::bad_alloc&) {
    return false;
  }
  decoded.width = width;
  decoded.height = height;
  decoded.bits = 24;
  // A negative height means the rows are stored top row first.
  const bool top_down = format.height < 0;
  for (int y = 0; y < height; ++y) {
    // Example: for height 3 top row first, output row 0 is read from stored row 2.
    const int source_row = top_down ? height - 1 - y : y;
    std::memcpy(decoded.pixels.data() + row * y, data + stride * source_row, row);
  }
  picture = std::move(decoded);
  return true;
}

}  // namespace korvane
