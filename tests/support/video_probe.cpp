/*
 * Runs outside readers on a video file through RunTool and turns their text into structures:
 * ffprobe key=value lines into maps, ffmpeg's raw BGR output into Pictures, and GStreamer's
 * verbose log into caps, buffer sizes and timestamps. In DecodeVideo and GstreamerDemux a nonzero
 * status or a complaint only clears ok, so partial results stay for the test to inspect.
 * TestPicture and MaxPixelDifference make and compare the pictures that tests write and read back.
 */
#include "tests/support/video_probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/support/run_tool.h"
#include "tests/support/test_support.h"

namespace korvane::testing {

std::map<std::string, std::string> ProbeVideo(const std::string& path) {
  std::string output;
  std::map<std::string, std::string> facts;
  const int status = RunTool(
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=codec_name,codec_tag_string,width,height,r_frame_rate,duration,nb_frames "
      "-of default=noprint_wrappers=1 " +
          ShellQuote(path) + " 2>/dev/null",
      output);
  // A failed ffprobe gives an empty map, never partial facts.
  if (status != 0) return facts;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    // Splits at the first '=', so a value holding '=' stays whole; lines without '=' are dropped,
    // and a repeated key keeps its last value.
    if (equals != std::string::npos) facts[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return facts;
}

DecodedVideo DecodeVideo(const std::string& path, int width, int height, bool strict) {
  DecodedVideo video;
  TempDir dir;
  const std::string raw = dir.File("frames.bgr");
  std::string output;
  // 2>&1 puts ffmpeg's messages into output, so any message, even with status 0, makes ok false.
  const int status =
      RunTool(std::string("ffmpeg -nostdin -v error ") + (strict ? "-xerror " : "") + "-i " +
                  ShellQuote(path) + " -fps_mode passthrough -f rawvideo -pix_fmt bgr24 -y " +
                  ShellQuote(raw) + " 2>&1",
              output);
  video.ok = status == 0 && output.empty();
  // One ffprobe run for the frame positions and the stream's facts.
  std::string probed;
  const int probe_status = RunTool(
      "ffprobe -v error -select_streams v:0 -show_entries "
      "stream=codec_name,codec_tag_string,width,height,r_frame_rate,duration,nb_frames:frame=pts "
      "-of default=noprint_wrappers=1 " +
          ShellQuote(path) + " 2>/dev/null",
      probed);
  video.ok = video.ok && probe_status == 0;
  std::istringstream lines(probed);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "pts") {
      video.positions.push_back(std::strtoll(value.c_str(), nullptr, 10));
    } else {
      video.stream[key] = value;
    }
  }

  const std::string bytes = ReadFileBytes(raw);
  // Each frame is width*3*height bytes: 320x240 gives 960-byte rows and 230400-byte frames.
  const size_t row = static_cast<size_t>(width) * 3;
  const size_t frame_bytes = row * height;
  // A trailing part shorter than one frame is ignored, and a zero width or height makes
  // frame_bytes 0, which ends the loop at once.
  for (size_t at = 0; frame_bytes > 0 && at + frame_bytes <= bytes.size(); at += frame_bytes) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.bits = 24;
    picture.pixels.resize(frame_bytes);
    // ffmpeg writes the top row first.
    for (int y = 0; y < height; ++y) {
      // Source row y lands at row height-1-y: with height 240, row 0 goes to row 239.
      std::memcpy(picture.pixels.data() + row * (height - 1 - y), bytes.data() + at + row * y, row);
    }
    video.pictures.push_back(std::move(picture));
  }
  return video;
}

std::string AviLayoutFaults(const std::string& path, const AviExpectation& e) {
  std::string args = ShellQuote(path) + " --width " + std::to_string(e.width) + " --height " +
                     std::to_string(e.height) + " --fps " + std::to_string(e.fps) + " --frames " +
                     std::to_string(e.frames) + " --codec " + (e.mjpeg ? "mjpeg" : "raw");
  if (e.pictures >= 0) args += " --pictures " + std::to_string(e.pictures);
  if (e.repeat > 0) args += " --repeat " + std::to_string(e.repeat);
  if (e.unfinished) args += " --unfinished";
  std::string output;
  const int status = RunTool(
      std::string(KORVANE_PYTHON) + " " +
          ShellQuote(std::string(KORVANE_SOURCE_DIR) + "/tests/support/avi_layout_check.py") + " " +
          args + " 2>&1",
      output);
  // A silent nonzero exit still gives a non-empty text, so callers can treat empty as clean.
  if (status == 0 && output.empty()) return "";
  return output.empty() ? "checker exit status " + std::to_string(status) : output;
}

namespace {

// The number after `key` in text, or -1.
int64_t NumberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  // strtoll skips leading spaces and stops at the first non-digit, giving 0 when no number follows
  // the key.
  return std::strtoll(text.c_str() + at + key.size(), nullptr, 10);
}

// "H:MM:SS.nnnnnnnnn" after key, in nanoseconds, or -1.
int64_t TimeAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  int64_t hours = 0, minutes = 0, seconds = 0, nanoseconds = 0;
  if (std::sscanf(text.c_str() + at + key.size(), "%ld:%ld:%ld.%ld", &hours, &minutes, &seconds,
                  &nanoseconds) != 4) {
    return -1;
  }
  // For example, 0:00:01.500000000 gives 1 * 1000000000 + 500000000 = 1500000000 ns.
  return ((hours * 60 + minutes) * 60 + seconds) * 1000000000 + nanoseconds;
}

}  // namespace

DemuxedVideo GstreamerDemux(const std::string& path) {
  DemuxedVideo video;
  std::string output;
  const int status = RunTool("gst-launch-1.0 -v filesrc location=" + ShellQuote(path) +
                                 " ! avidemux ! fakesink silent=false 2>&1",
                             output);
  std::istringstream lines(output);
  std::string line;
  bool complaint = false;
  while (std::getline(lines, line)) {
    // rfind at position 0 tests for a prefix: only lines starting with ERROR or WARNING count as
    // complaints.
    if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0) {
      complaint = true;
      video.messages += line + "\n";
    } else if (line.find("fakesink0.GstPad:sink: caps = ") != std::string::npos) {
      video.width = static_cast<int>(NumberAfter(line, "width=(int)"));
      video.height = static_cast<int>(NumberAfter(line, "height=(int)"));
      const size_t at = line.find("framerate=(fraction)");
      if (at != std::string::npos) {
        const size_t from = at + std::strlen("framerate=(fraction)");
        // The framerate runs up to the next comma or space, for example "15/1".
        video.framerate = line.substr(from, line.find_first_of(", ", from) - from);
      }
    } else if (line.find("last-message = chain") != std::string::npos) {
      // Lines without ") (" add neither a size nor a pts, so sizes and pts_ns stay the same
      // length.
      const size_t open = line.find(") (");
      if (open == std::string::npos) continue;
      video.sizes.push_back(
          static_cast<size_t>(std::strtoull(line.c_str() + open + 3, nullptr, 10)));
      video.pts_ns.push_back(TimeAfter(line, "pts: "));
    }
  }
  video.ok = status == 0 && !complaint;
  if (status != 0) video.messages += "gst-launch-1.0 exit status " + std::to_string(status);
  return video;
}

Picture TestPicture(int width, int height, int k) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.bits = 24;
  picture.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * width + x) * 3];
      // The pattern repeats every 64 columns and 48 rows. k shifts blue by k%4 and red by (k/4)%4,
      // so k from 0 to 15 gives distinct pairs. The extremes stay in range: blue at most 253, red
      // at most 255, green at least 46.
      const int u = x % 64, v = y % 48;
      p[0] = static_cast<uint8_t>(40 + 50 * (k % 4) + u);                  // blue
      p[1] = static_cast<uint8_t>(200 - 2 * v - 30 * (k % 3));             // green
      p[2] = static_cast<uint8_t>(20 + 60 * ((k / 4) % 4) + (u + v) / 2);  // red
    }
  }
  return picture;
}

int MaxPixelDifference(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) {
    return -1;
  }
  int worst = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    // int{} widens each byte before subtracting, so the difference may be negative before abs.
    worst = std::max(worst, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
  }
  return worst;
}

}  // namespace korvane::testing
