#pragma once
// Judges AVI files with Debian's ffprobe and ffmpeg, and makes distinct test pictures.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "media/picture.h"

namespace korvane::testing {

// ffprobe's view of the first video stream: codec_name, width, height, r_frame_rate, duration,
// nb_frames ...; empty when ffprobe refuses the file.
std::map<std::string, std::string> ProbeVideo(const std::string& path);

// Every picture ffmpeg decodes, one per stored frame (empty frames only hold the previous
// picture), as 24-bit pictures in Korvane's layout (bottom row first, BGR), with the frame
// position (pts in frame periods) of each. ok is false when ffmpeg or ffprobe report an error;
// strict stops ffmpeg at the first error, otherwise it goes on past broken frames.
struct DecodedVideo {
  bool ok = false;
  std::vector<Picture> pictures;
  std::vector<int64_t> positions;
};
DecodedVideo DecodeVideo(const std::string& path, int width, int height, bool strict = true);

// A smooth picture that differs clearly for every k (JPEG keeps it within a few levels).
Picture TestPicture(int width, int height, int k);

// Largest difference of any byte; -1 when the sizes differ.
int MaxPixelDifference(const Picture& a, const Picture& b);

}  // namespace korvane::testing
