// What one retention check costs the worker with a million recorded files and nothing to delete:
// ten cameras with an age limit, a size limit and the free-space minimum all in force, as the
// worker runs it each minute (the connection opened and closed around it).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/retention.h"
#include "events/retention_pass.h"
#include "events/sqlite_event_log.h"
#include "platform/disk_space.h"

namespace korvane {
namespace {

constexpr int kFiles = 1000000;
constexpr int kCameras = 10;
constexpr int64_t kNowMs = 1'800'000'000'000;

class PlentyOfSpace : public DiskSpace {
 public:
  bool FreeBytes(const std::string&, uint64_t& bytes) override {
    bytes = uint64_t{1} << 40;
    return true;
  }
};

// events.db with a million files of the last ten days, 100 KB each, over ten cameras.
std::string MakeLog() {
  const std::string dir = std::filesystem::temp_directory_path().string() +
                          "/korvane-bench-retention-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/" + kEventsFile;
  { SqliteEventLog log(path, 0); }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO files (path, camera, camera_id, camera_name, written_ms, size, "
                     "mtime_ns, device, inode) VALUES (?1, ?2, ?3, 'cam', ?4, 100000, 0, 1, ?5)",
                     -1, &insert, nullptr);
  for (int i = 0; i < kFiles; ++i) {
    const int camera = i % kCameras + 1;
    const std::string name = dir + "/cam" + std::to_string(camera) + "/p" + std::to_string(i);
    sqlite3_reset(insert);
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 2, camera);
    sqlite3_bind_int(insert, 3, 100 + camera);
    sqlite3_bind_int64(insert, 4, kNowMs - int64_t{10} * 86400000 + i * int64_t{864});
    sqlite3_bind_int64(insert, 5, i + 1);
    sqlite3_step(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return path;
}

void BM_RetentionCheckMillionFilesNothingToDelete(benchmark::State& state) {
  const std::string path = MakeLog();
  const std::string dir = std::filesystem::path(path).parent_path().string();
  RetentionLimits limits;
  limits.min_free_mb = 1000;
  for (int camera = 1; camera <= kCameras; ++camera) {
    CameraRetention entry;
    entry.camera_id = 100 + camera;
    entry.number = camera;
    entry.name = "cam";
    entry.keep_days = 30;
    entry.keep_mb = 20000;  // each camera holds 100,000 x 100 KB: under it
    entry.folders = {dir};
    limits.cameras.push_back(entry);
  }
  PlentyOfSpace disk;
  RetentionPass pass(
      disk, [] { return std::vector<std::string>(); }, nullptr);
  int deleted = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    deleted += pass.Check(db, limits, kNowMs).deleted;
    sqlite3_close_v2(db);
  }
  if (deleted != 0) state.SkipWithError("a check deleted files");
  state.counters["files"] = kFiles;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RetentionCheckMillionFilesNothingToDelete)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
