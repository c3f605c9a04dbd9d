#pragma once
// JPEG encoding of camera pictures (24 bits, blue-green-red, bottom row first) with libjpeg.
// Used for saved pictures, Motion JPEG video frames and the demo camera.
// Thread-safety: independent calls may run on any threads.

#include <cstdint>
#include <string>
#include <vector>

#include "media/picture.h"

namespace korvane {

// Encodes picture into out (replaced) with the library's default parameters and the given
// quality (baseline tables). grey: one component, 0.299 R + 0.587 G + 0.114 B truncated.
// Pictures of 8 bits or less, empty pictures and fatal library errors give false and an
// empty out.
bool EncodeJpeg(const Picture& picture, int quality, bool grey, std::vector<uint8_t>& out);

// The same for encoders called once per frame: buffer keeps its size as room for the next call
// (the JPEG is its first `size` bytes), so a steady stream of frames allocates nothing.
bool EncodeJpegReusing(const Picture& picture, int quality, bool grey, std::vector<uint8_t>& buffer,
                       size_t& size);

// Writes picture as a JPEG file, created anew. False when the picture cannot be encoded (8 bits
// or less: no file is made), the file cannot be created, or the library fails; a library
// failure closes the file and leaves what was written so far. The file is opened as
// OpenOwnFile does (never through a link, never a FIFO); why, when given, says why it was not.
bool WriteJpegFile(const std::string& path, const Picture& picture, int quality, bool grey,
                   std::string* why = nullptr);

}  // namespace korvane
