/*
 * Converts a codec choice to and from the fixed 44-byte options record. Encoding writes the type,
 * handler, key-frame interval and quality into a zeroed array. Decoding accepts only records whose
 * type, handler and quality could have come from encoding.
 */
#include "media/avi_options.h"

#include "media/avi_format.h"

namespace korvane {

namespace {
constexpr size_t kType = 0, kHandler = 4, kKeyFrameEvery = 8, kQuality = 12;
}  // namespace

CodecOptionsRecord EncodeCodecOptions(const CodecChoice& choice) {
  // Value-initialised, so bytes 16..43 stay zero.
  CodecOptionsRecord record{};
  const bool uncompressed = choice.codec == VideoCodec::kUncompressed;
  PutLE32(&record[kType], kFourCCVids);
  PutLE32(&record[kHandler], uncompressed ? kFourCCDib : kFourCCMjpg);
  PutLE32(&record[kKeyFrameEvery], 1);
  // Clamped to 1..100 so that DecodeCodecOptions, which refuses anything else, reads back every
  // encoded record; 0 becomes 1 and 150 becomes 100.
  int quality = choice.quality;
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  PutLE32(&record[kQuality], static_cast<uint32_t>(quality));
  return record;
}

bool DecodeCodecOptions(const CodecOptionsRecord& record, CodecChoice& choice) {
  if (GetLE32(&record[kType]) != kFourCCVids) return false;
  const uint32_t handler = GetLE32(&record[kHandler]);
  const uint32_t quality = GetLE32(&record[kQuality]);
  if (handler != kFourCCDib && handler != kFourCCMjpg) return false;
  if (quality < 1 || quality > 100) return false;
  choice.codec = handler == kFourCCDib ? VideoCodec::kUncompressed : VideoCodec::kMotionJpeg;
  choice.quality = static_cast<int>(quality);
  return true;
}

}  // namespace korvane
