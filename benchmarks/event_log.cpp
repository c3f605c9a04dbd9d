// The event log's costs: what a detection adds to the detection path (against one decode of a
// 640x480 picture), how fast the writer thread writes and how much events.db grows, and how
// fast `korvane events --since` answers over a million rows.

#include "core/event_log.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bare_decode.h"
#include "core/camera.h"
#include "core/camera_events.h"
#include "events/event_reader.h"
#include "events/sqlite_event_log.h"
#include "media/jpeg_writer.h"
#include "tests/support/fakes.h"

namespace korvane {
namespace {

constexpr int kWidth = 640, kHeight = 480;

// A camera-like picture: a gradient with texture; `shift` moves a bright block, the motion.
Picture Scene(int shift) {
  Picture picture;
  picture.width = kWidth;
  picture.height = kHeight;
  picture.pixels.resize(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * kWidth + x) * 3];
      const bool block = x >= 100 + shift && x < 220 + shift && y >= 150 && y < 270;
      p[0] = block ? 250 : static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
      p[1] = block ? 240 : static_cast<uint8_t>(y / 2);
      p[2] = block ? 30 : static_cast<uint8_t>(x / 3);
    }
  }
  return picture;
}

Mask FullMask() {
  Mask mask;
  mask.width = kWidth;
  mask.height = kHeight;
  mask.bytes.assign(static_cast<size_t>(kWidth) * kHeight, 1);
  return mask;
}

// The yardstick: one bare decode of a 640x480 picture.
void BM_Decode640x480(benchmark::State& state) {
  std::vector<uint8_t> jpeg, out;
  EncodeJpeg(Scene(0), 75, false, jpeg);
  for (auto _ : state) {
    BareDecode(jpeg, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Decode640x480);

// One detection as the camera runs it, with the CPU of the whole process (every thread) counted:
// the picture arriving (a decode's write into the spare buffer, swapped in), the test finding a
// detection and, with the event log on, the detection handed to a real log in a temporary
// folder as the heartbeat hands it (a burst: every picture detects) and the writer thread
// writing it. Arguments: event log off/on, motion box off/on, reference mode (0 the start
// picture, 1 the previous, 2 the last quiet one), a false-alarm guard off/on. The event log's
// cost per detecting picture is the difference between the rows with it off and on.
void BM_DetectionTest(benchmark::State& state) {
  const bool events = state.range(0) != 0;
  testing::TestProgram test;
  const std::string dir = std::filesystem::temp_directory_path() / "korvane-bench-detection";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::unique_ptr<SqliteEventLog> log;
  if (events) {
    log = std::make_unique<SqliteEventLog>(dir + "/events.db", 0);
    test.program.services.events = log.get();
  }
  std::shared_ptr<QZ_IPcamera> camera = test.AddCamera();
  camera->EditSettings([&](CameraSettings& s) {
    s.reference_mode = static_cast<ReferenceMode>(state.range(2));
    s.difference_threshold = 1;
  });
  // A guard that never holds a detection back, but maps every test's change.
  if (state.range(3))
    camera->EditSettings([&](CameraSettings& s) { s.max_difference_percent = 100; });
  const Picture still = Scene(0), moved = Scene(60);
  Picture spare = moved;
  {
    MutexLock guard(camera->picture_lock());
    camera->mask = FullMask();
    camera->test_is_current = true;
    camera->picture_current = moved;
    camera->picture_reference = still;
    camera->picture_previous_reference.CopyFrom(still);
    camera->thumbnail_wanted = events;
    camera->motion_box_wanted = state.range(1) != 0;
    camera->area_wanted = camera->thumbnail_wanted || camera->motion_box_wanted;
  }
  bool flip = false;
  int64_t detections = 0;
  for (auto _ : state) {
    flip = !flip;
    {
      MutexLock guard(camera->picture_lock());
      // Against the start or last quiet picture every picture moved; against the previous one
      // they alternate.
      spare.CopyFrom(state.range(2) != 1 || flip ? moved : still);
      std::swap(camera->picture_current.Replace(), spare);
    }
    if (events) {
      // What the test's start takes from the burst (the heartbeat's part of ScheduleTest).
      camera->burst_continued = BurstContinuedAt(*camera, test.clock.NowMs());
      MutexLock guard(camera->picture_lock());
      camera->thumbnail_above = camera->burst_continued != 0 ? camera->burst_peak : -1.0f;
    }
    camera->TestPicture();
    if (!camera->TakeTestResult().detected) state.SkipWithError("no detection");
    if (events) {
      camera->detection_event_id = LogDetection(*camera);
      // The writer's work is counted too: it writes what came so far.
      if (++detections % 256 == 0) log->Flush();
    } else {
      MutexLock guard(camera->picture_lock());
      camera->detection_source.reset();
    }
  }
  test.program.services.events = nullptr;
  log.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DetectionTest)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1, 2}, {0, 1}})
    ->ArgNames({"events", "box", "reference", "guard"})
    ->MeasureProcessCPUTime();

// What the writer thread now does per detection from the lent pictures, in two parts.
// Main thread, once per detection: the record handed to the log (a queue push).
void BM_DetectionRecordToQueue(benchmark::State& state) {
  const std::string dir = std::filesystem::temp_directory_path() / "korvane-bench-queue";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto source = std::make_shared<ThumbnailSource>();
  {
    SqliteEventLog log(dir + "/events.db", 0);
    for (auto _ : state) {
      EventRecord record;
      record.time_ms = 1;
      record.camera = 1;
      record.camera_name = "camera";
      record.thumbnail = source;
      benchmark::DoNotOptimize(log.Log(std::move(record)));
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DetectionRecordToQueue);

// The writer: 10,000 detections of 50 cameras with thumbnails, as fast as they come, each
// with the camera's lent pictures to find its area and thumbnail from; reports the bytes
// events.db takes per 10,000 events and the longest queue.
void BM_Writer10000Detections(benchmark::State& state) {
  const std::string dir = std::filesystem::temp_directory_path() / "korvane-bench-writer";
  ThumbnailSource lent;
  lent.picture = std::make_shared<const Picture>(Scene(60));
  lent.compare.reference = std::make_shared<const Picture>(Scene(0));
  lent.compare.tested = lent.picture;
  lent.compare.mask = std::make_shared<const Mask>(FullMask());
  lent.compare.threshold = 10;
  double bytes = 0;
  size_t peak = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
      SqliteEventLog log(dir + "/events.db", 0);
      for (int i = 0; i < 10000; ++i) {
        EventRecord record;
        record.time_ms = 1700000000000 + i * 20;
        record.camera = 1 + i % 50;
        record.camera_name = "camera " + std::to_string(record.camera);
        record.difference = 12.5;
        record.thumbnail = std::make_shared<ThumbnailSource>(lent);
        log.Log(std::move(record));
      }
      log.Flush();
      peak = std::max(peak, log.PeakQueue());
    }
    bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      bytes += static_cast<double>(entry.file_size());
    }
  }
  state.counters["events_per_s"] =
      benchmark::Counter(10000.0 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["db_MB_per_10000"] = bytes / 1e6;
  state.counters["peak_queue"] = static_cast<double>(peak);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Writer10000Detections)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// korvane events --since over a million rows: the last hour of events.
void BM_QuerySinceOverAMillionRows(benchmark::State& state) {
  const std::string dir = std::filesystem::temp_directory_path() / "korvane-bench-query";
  const std::string path = dir + "/events.db";
  const int64_t start = 1700000000000;
  const int64_t step = 2000;  // fifty cameras, one detection each a second: 40 ms apart
  const int64_t rows = 1000000;
  if (!std::filesystem::exists(path)) {
    std::filesystem::create_directories(dir);
    { SqliteEventLog log(path, 0); }  // the real layout and indexes
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO events (time_ms, kind, camera, camera_id, camera_name, "
                       "difference, difference_threshold) VALUES (?, 'detection', ?, ?, ?, 12.5, "
                       "10)",
                       -1, &insert, nullptr);
    for (int64_t i = 0; i < rows; ++i) {
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, start + i * step / 50);
      sqlite3_bind_int(insert, 2, static_cast<int>(1 + i % 50));
      sqlite3_bind_int(insert, 3, static_cast<int>(1 + i % 50));
      sqlite3_bind_text(insert, 4, "camera", -1, SQLITE_STATIC);
      sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const int64_t end = start + rows * step / 50;
  size_t found = 0;
  for (auto _ : state) {
    EventReader reader;
    std::string error;
    reader.Open(path, error);
    EventFilter filter;
    filter.since_ms = end - 3600 * 1000;  // the last hour: 90,000 rows
    if (state.range(0)) filter.camera = 7;
    std::vector<EventRow> result;
    reader.Query(filter, result, error);
    found = result.size();
  }
  state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_QuerySinceOverAMillionRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
