#pragma once
// The two video codecs of Korvane's AVI files behind one small interface: "Full Frames
// (Uncompressed)" (24-bit DIB rows, bottom row first, each padded to 4 bytes) and "Motion JPEG"
// (one JPEG per frame). Encoding is by codec object, decoding by the stream's format, so any
// file either codec wrote can be read back.
// Thread-safety: a codec object belongs to one writer; DecodeAviFrame may run on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/avi_format.h"
#include "media/codec_chooser.h"
#include "media/picture.h"

namespace korvane {

// The names the codec dialog shows.
const char* CodecName(VideoCodec codec);

class AviCodec {
 public:
  virtual ~AviCodec() = default;
  // The headers of a stream of width x height pictures at rate frames per second.
  virtual AviStreamFormat StreamFormat(int32_t width, int32_t height, uint32_t rate) const = 0;
  // The chunk name of a frame in movi ("00db" or "00dc").
  virtual uint32_t ChunkId() const = 0;
  // Encodes a 24-bit picture. On success data/size point either into picture or into scratch
  // and stay valid while both are unchanged.
  virtual bool Encode(const Picture& picture, std::vector<uint8_t>& scratch, const uint8_t*& data,
                      size_t& size) = 0;
};

std::unique_ptr<AviCodec> MakeAviCodec(const CodecChoice& choice);

// True for 24-bit uncompressed rows: the kind of stream continued in place.
bool IsUncompressedFormat(const AviStreamFormat& format);
// True when DecodeAviFrame understands frames of this stream.
bool CanDecodeAviFormat(const AviStreamFormat& format);
// Decodes one frame into a 24-bit picture of the stream's size. Frames that are too short,
// broken or of another size fail.
bool DecodeAviFrame(const AviStreamFormat& format, const uint8_t* data, size_t size,
                    Picture& picture);

}  // namespace korvane
