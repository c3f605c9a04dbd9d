#pragma once
// The 44-byte video compression options record kept in korvan.cfg. Korvane fills it with its own
// codec choice in the layout of the classic record: little-endian 32-bit fields
//   0 stream type "vids", 4 handler ("DIB " uncompressed, "MJPG" Motion JPEG),
//   8 key frame every (1), 12 quality in percent, 16..43 zero (rate, flags, pointers, sizes).
// Thread-safety: pure functions.

#include <array>
#include <cstdint>

#include "media/codec_chooser.h"

namespace korvane {

using CodecOptionsRecord = std::array<uint8_t, 44>;

CodecOptionsRecord EncodeCodecOptions(const CodecChoice& choice);
// False (choice untouched) for a record that does not hold a choice of ours, such as the
// all-zero record of a program that never chose, or one written by another program.
bool DecodeCodecOptions(const CodecOptionsRecord& record, CodecChoice& choice);

}  // namespace korvane
