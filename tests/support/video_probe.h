#pragma once
// Judges AVI files with readers that share nothing with Korvane's AVI code (ffprobe and ffmpeg,
// GStreamer's AVI demuxer, a fixed-layout checker in Python), and makes distinct test pictures.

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
// position (pts in frame periods) of each, and the stream's facts. ok is false when ffmpeg or
// ffprobe report an error; strict stops ffmpeg at the first error, otherwise it goes on past broken
// frames.
struct DecodedVideo {
  bool ok = false;
  std::vector<Picture> pictures;
  std::vector<int64_t> positions;
  std::map<std::string, std::string> stream;  // as ProbeVideo gives it
};
DecodedVideo DecodeVideo(const std::string& path, int width, int height, bool strict = true);

// What a finished recording must be: the checker compares every header field, list size and
// index entry of the file with it.
struct AviExpectation {
  int width = 0;
  int height = 0;
  int fps = 0;
  int frames = 0;      // frame positions in the stream
  bool mjpeg = false;  // else uncompressed 24-bit rows
  int pictures = -1;   // chunks that hold a picture, at positions 0, repeat, 2 x repeat ...
  int repeat = 0;
  bool unfinished = false;  // writing stopped before the index
};
// The faults the fixed-layout checker finds, one per line; empty when the file is right.
std::string AviLayoutFaults(const std::string& path, const AviExpectation& expected);

// GStreamer's avidemux, a stricter reader than ffmpeg: the stream's caps and every buffer it
// hands on (empty frames are not handed on). ok is false when it reports an error or a
// warning, which messages then hold.
struct DemuxedVideo {
  bool ok = false;
  std::string messages;
  int width = 0;
  int height = 0;
  std::string framerate;  // "15/1"
  std::vector<size_t> sizes;
  std::vector<int64_t> pts_ns;
};
DemuxedVideo GstreamerDemux(const std::string& path);

// A smooth picture that differs clearly for every k (JPEG keeps it within a few levels).
Picture TestPicture(int width, int height, int k);

// Largest difference of any byte; -1 when the sizes differ.
int MaxPixelDifference(const Picture& a, const Picture& b);

}  // namespace korvane::testing
