/*
 * Implements the test fakes: a window factory that remembers which host it made for which camera,
 * an HTTP getter replaying scripted replies under a mutex, and a job queue the test drains on its
 * own thread. It also provides TestProgram, which builds a ProgramState and camera table on top of
 * the fakes, and libjpeg helpers that encode flat-colour JPEGs in memory. The FakeSeams base is
 * built before program, so the service pointers from Wired already point at live fakes.
 */
#include "tests/support/fakes.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>

#include "core/camera_address.h"
#include "platform/worker_thread.h"

namespace korvane::testing {

std::unique_ptr<VideoWindowHost> FakeWindowFactory::Create(QZ_IPcamera& camera) {
  auto host = std::make_unique<FakeWindowHost>();
  // The returned unique_ptr owns the host; the factory keeps only raw pointers for lookup.
  made_.emplace_back(&camera, host.get());
  return host;
}

FakeWindowHost* FakeWindowFactory::HostOf(const QZ_IPcamera& camera) const {
  // Linear search, first match wins; nullptr for a camera this factory never made.
  for (auto& [c, host] : made_) {
    if (c == &camera) return host;
  }
  return nullptr;
}

bool FakeHttpGetter::Get(const std::string& url, ByteBuffer& body) {
  std::lock_guard<std::mutex> guard(mutex_);
  urls_.push_back(url);
  // Queued replies are used once each in push order; once the queue is empty, every call gets a
  // copy of the default. Every URL is recorded, whatever the reply.
  std::pair<bool, std::vector<uint8_t>> reply = default_;
  if (!queue_.empty()) {
    reply = std::move(queue_.front());
    queue_.pop_front();
  }
  body.Assign(reply.second.data(), reply.second.size());
  return reply.first;
}

void FakeHttpGetter::Push(bool ok, std::vector<uint8_t> body) {
  std::lock_guard<std::mutex> guard(mutex_);
  queue_.emplace_back(ok, std::move(body));
}

void FakeHttpGetter::SetDefault(bool ok, std::vector<uint8_t> body) {
  std::lock_guard<std::mutex> guard(mutex_);
  default_ = {ok, std::move(body)};
}

int FakeHttpGetter::calls() {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(urls_.size());
}

std::vector<std::string> FakeHttpGetter::urls() {
  std::lock_guard<std::mutex> guard(mutex_);
  return urls_;
}

bool GetVector(HttpGetter& getter, const std::string& url, std::vector<uint8_t>& body) {
  ByteBuffer bytes;
  const bool ok = getter.Get(url, bytes);
  // The body is copied out even when the GET reports failure.
  body.assign(bytes.data(), bytes.data() + bytes.size());
  return ok;
}

Services FakeSeams::Wired() {
  Services s;
  s.clock = &clock;
  s.http = &http;
  s.sound = &sound;
  s.commands = &commands;
  s.disk = &disk;
  s.prompter = &prompter;
  s.codec_chooser = &codec_chooser;
  s.windows = &windows;
  return s;
}

TestProgram::TestProgram() : program(Wired()), cameras(program) { program.program_folder = "./"; }

// Runs before program, cameras and the fakes are destroyed, so workers still using them can end
// first; waits at most 60000 ms.
TestProgram::~TestProgram() { WaitForWorkerThreads(60000); }

std::shared_ptr<QZ_IPcamera> TestProgram::AddCamera(const std::string& url) {
  auto camera = cameras.CreateCamera();
  // A null camera from the table is passed on without setting an address.
  if (!camera) return nullptr;
  ChangeAddress(*camera, url);
  return camera;
}

bool QueuedWorkers::Start(std::function<void()> job) {
  std::lock_guard<std::mutex> guard(mutex_);
  jobs_.push_back(std::move(job));
  return true;
}

int QueuedWorkers::RunAll() {
  int ran = 0;
  // The queue is checked again after each job, so jobs queued by a running job also run, in order.
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (jobs_.empty()) return ran;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();  // as on a worker thread: an exception ends the job only
    } catch (...) {
    }
    // A job that threw still counts as run.
    ++ran;
  }
}

size_t QueuedWorkers::Pending() {
  std::lock_guard<std::mutex> guard(mutex_);
  return jobs_.size();
}

void TestProgram::TickAll(uint32_t advance_ms) {
  // The clock moves first, so every camera's Tick sees the new time.
  clock.AdvanceMs(advance_ms);
  cameras.ForEach([](QZ_IPcamera& camera) { camera.Tick(); });
}

namespace {
std::vector<uint8_t> EncodeJpeg(int width, int height, uint8_t red, uint8_t green, uint8_t blue,
                                bool grey, bool progressive) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer and sets size; it is freed with free() after copying.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // One row is built once and written for every scanline, giving a flat picture; in grey only red
  // is used, one byte per pixel.
  std::vector<uint8_t> row(static_cast<size_t>(width) * (grey ? 1 : 3));
  for (int x = 0; x < width; ++x) {
    if (grey) {
      row[x] = red;
    } else {
      row[x * 3] = red;
      row[x * 3 + 1] = green;
      row[x * 3 + 2] = blue;
    }
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  free(buffer);
  return bytes;
}
}  // namespace

std::vector<uint8_t> MakeJpeg(int width, int height, uint8_t red, uint8_t green, uint8_t blue,
                              bool grey) {
  return EncodeJpeg(width, height, red, green, blue, grey, false);
}

std::vector<uint8_t> MakeJpegDeclaring(int width, int height) {
  // Fixed colour (90, 140, 200), progressive encoding.
  return EncodeJpeg(width, height, 90, 140, 200, false, true);
}

void GiveMask(QZ_IPcamera& camera, int width, int height) {
  MutexLock guard(camera.picture_lock());
  // Replaced under the picture lock; bytes holds width x height ones, e.g. a single 1 for the
  // default 1 x 1.
  Mask& mask = camera.mask.Replace();
  mask.width = width;
  mask.height = height;
  mask.bytes.assign(static_cast<size_t>(width) * height, 1);
}

}  // namespace korvane::testing
