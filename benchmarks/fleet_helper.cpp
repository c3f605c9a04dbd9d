// Helper of benchmarks/fleet.py: writes the two pictures a fleet of cameras is served, writes
// the camera list of the fleet, and times a bare libjpeg-turbo decode of a picture.
//
//   bench_fleet_helper pictures WIDTH HEIGHT FOLDER      -> FOLDER/a.jpg, FOLDER/b.jpg
//   bench_fleet_helper cameras FOLDER COUNT URL_PREFIX WIDTH HEIGHT [TEST_INTERVAL_S [ALL]]
//                                  -> FOLDER/cameras.dat and masks; camera i fetches
//                                     URL_PREFIX/cam<i>.jpg every second, detecting in full
//                                     colour inside a full mask, testing a picture every
//                                     TEST_INTERVAL_S seconds (1: every picture); ALL 1: each
//                                     picture against the previous one at a 1 % threshold,
//                                     so every picture of a camera served the two in turn
//                                     detects
//   bench_fleet_helper decode FILE SECONDS   -> nanoseconds of CPU per decode
//   bench_fleet_helper decode FILE SECONDS PER_SECOND
//                                  -> the same at the fleet's pace: PER_SECOND decodes a
//                                     second, spread evenly over two threads, each into the
//                                     buffer of its camera

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/bare_decode.h"
#include "core/camera.h"
#include "core/camera_table.h"
#include "core/program_state.h"
#include "core/settings_files.h"
#include "media/jpeg_writer.h"
#include "platform/clock.h"

namespace korvane {
namespace {

// A camera-like scene (smooth gradients, some texture) with a dark block at block_x.
Picture Scene(int width, int height, int block_x) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<size_t>(width) * height * 3);
  uint32_t seed = 7;
  const int block = height / 6;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525 + 1013904223;
      uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * width + x) * 3];
      const int texture = static_cast<int>((seed >> 27) & 15);
      p[0] = static_cast<uint8_t>((x * 255 / width + texture) & 0xFF);
      p[1] = static_cast<uint8_t>((y * 255 / height + texture) & 0xFF);
      p[2] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.02 + y * 0.01));
      if (x >= block_x && x < block_x + block && y >= block && y < 2 * block) {
        p[0] = p[1] = p[2] = 20;
      }
    }
  }
  return picture;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int Pictures(int width, int height, const std::string& folder) {
  for (const auto& [name, block_x] : {std::pair{"a.jpg", width / 4}, {"b.jpg", width / 2}}) {
    std::vector<uint8_t> jpeg;
    if (!EncodeJpeg(Scene(width, height, block_x), 75, false, jpeg) ||
        !WriteFile(folder + "/" + name, jpeg)) {
      return 1;
    }
  }
  return 0;
}

int Cameras(const std::string& folder, int count, const std::string& url_prefix, int width,
            int height, int test_interval_s, bool detect_all) {
  SystemClock clock;
  Services services;
  services.clock = &clock;
  ProgramState program(services);
  program.program_folder = folder + "/";
  CameraTable table(program);
  for (int i = 0; i < count; ++i) {
    auto camera = table.CreateCamera();
    if (!camera) return 1;
    camera->SetAddress(url_prefix + "/cam" + std::to_string(i) + ".jpg", "cam.jpg", false, width,
                       height, 1, true);
    camera->EditSettings([&](CameraSettings& s) {
      s.display_format = PictureFormat::kColour24;
      s.test_format = PictureFormat::kColour24;
      s.detection_interval_s = static_cast<int16_t>(test_interval_s);
    });
    if (detect_all) {
      camera->EditSettings([&](CameraSettings& s) {
        s.reference_mode = ReferenceMode::kPreviousPicture;
        s.difference_threshold = 1;
      });
    }
    camera->ClearMask(width, height);
    for (int p = 0; p < width * height; ++p) camera->SetMaskPixel(p, 1);
    if (!camera->SaveMask()) return 1;
    camera->StartDetection();
  }
  return SaveCameras(table, folder + "/" + kCamerasFile).ok() ? 0 : 1;
}

int64_t CpuNs(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// The decode as a program polling cameras meets it: caches and branch predictors cooled down
// between pictures, the other core decoding too. Only the decodes are timed, not the waits.
int DecodePaced(const std::string& path, double seconds, int per_second) {
  const std::vector<uint8_t> jpeg = ReadFile(path);
  if (jpeg.empty() || per_second < 1) return 1;
  std::vector<std::vector<uint8_t>> buffers(per_second);
  for (std::vector<uint8_t>& buffer : buffers) BareDecode(jpeg, buffer);
  const int total = std::max(2, static_cast<int>(seconds * per_second));
  const auto start = std::chrono::steady_clock::now();
  const auto gap = std::chrono::nanoseconds(1000000000 / per_second);
  std::atomic<int> next{0};
  std::atomic<int64_t> decode_ns{0};
  auto decoder = [&] {
    for (int i = next++; i < total; i = next++) {
      std::this_thread::sleep_until(start + gap * i);
      const int64_t before = CpuNs(CLOCK_THREAD_CPUTIME_ID);
      BareDecode(jpeg, buffers[i % per_second]);
      decode_ns += CpuNs(CLOCK_THREAD_CPUTIME_ID) - before;
    }
  };
  std::thread other(decoder);
  decoder();
  other.join();
  std::printf("%lld\n", static_cast<long long>(decode_ns / total));
  return 0;
}

int Decode(const std::string& path, double seconds) {
  const std::vector<uint8_t> jpeg = ReadFile(path);
  if (jpeg.empty()) return 1;
  std::vector<uint8_t> out;
  BareDecode(jpeg, out);  // warm
  const int64_t start = CpuNs();
  const int64_t budget = static_cast<int64_t>(seconds * 1e9);
  int64_t decodes = 0;
  while (CpuNs() - start < budget) {
    BareDecode(jpeg, out);
    ++decodes;
  }
  std::printf("%lld\n", static_cast<long long>((CpuNs() - start) / decodes));
  return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "pictures") {
    return korvane::Pictures(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), args[3]);
  }
  if (args.size() >= 6 && args.size() <= 8 && args[0] == "cameras") {
    return korvane::Cameras(args[1], std::atoi(args[2].c_str()), args[3],
                            std::atoi(args[4].c_str()), std::atoi(args[5].c_str()),
                            args.size() >= 7 ? std::atoi(args[6].c_str()) : 1,
                            args.size() == 8 && args[7] == "1");
  }
  if (args.size() == 3 && args[0] == "decode") {
    return korvane::Decode(args[1], std::atof(args[2].c_str()));
  }
  if (args.size() == 4 && args[0] == "decode") {
    return korvane::DecodePaced(args[1], std::atof(args[2].c_str()), std::atoi(args[3].c_str()));
  }
  std::fprintf(stderr,
               "usage: bench_fleet_helper pictures W H FOLDER | cameras FOLDER N URL_PREFIX W H "
               "[TEST_INTERVAL_S [ALL]] | decode FILE SECONDS [PER_SECOND]\n");
  return 2;
}
