// Retention over real files and a real events.db, with the time and each volume's free space
// given by the test: only Korvane's own unchanged files go, oldest first, within the limits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "events/event_reader.h"
#include "events/retention_pass.h"
#include "events/retention_worker.h"
#include "events/sqlite_event_log.h"
#include "platform/disk_space.h"
#include "platform/file_stamp.h"
#include "tests/support/scratch_volume.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

constexpr int64_t kNowMs = 1'800'000'000'000;
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kKb = 1024;
constexpr int64_t kMb = 1024 * 1024;

// A folder on the memory volume, when it is another volume than the temporary folder.
class ShmDir {
 public:
  ShmDir() {
    char name[] = "/dev/shm/korvane-retention-XXXXXX";
    if (mkdtemp(name)) path_ = name;
  }
  ~ShmDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Free space per volume, by the device of the folder asked about.
class VolumeDiskSpace : public DiskSpace {
 public:
  bool FreeBytes(const std::string& path, uint64_t& bytes) override {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    const auto found = free.find(info.st_dev);
    bytes = found == free.end() ? uint64_t{1} << 40 : found->second;
    return true;
  }
  std::map<dev_t, uint64_t> free;
};

dev_t DeviceOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_dev;
}

// events.db with its writer, the folders of two cameras (camera 2's on the memory volume when
// asked) and the pass.
class Fixture {
 public:
  explicit Fixture(bool second_volume = false)
      : log(dir.File("events.db"), 0),
        pass(
            disk, [this] { return std::vector<std::string>(in_use.begin(), in_use.end()); }, &log) {
    folders[1] = dir.File("cam1");
    folders[2] = second_volume ? shm.path() + "/cam2" : dir.File("cam2");
    for (const auto& [camera, folder] : folders) std::filesystem::create_directories(folder);
    for (int camera : {1, 2}) {
      CameraRetention entry;
      entry.camera_id = 100 + camera;
      entry.number = camera;
      entry.name = "cam " + std::to_string(camera);
      entry.folders = {folders[camera]};
      limits.cameras.push_back(entry);
    }
  }
  ~Fixture() {
    if (db) sqlite3_close_v2(db);
  }

  // A file of kb kilobytes written by Korvane for camera age_h hours ago (recorded so).
  std::string Write(int camera, const std::string& name, double age_h, int64_t kb,
                    int64_t detection_id = 0, int64_t now_ms = kNowMs) {
    const std::string path = folders[camera] + "/" + name;
    WriteFileBytes(path, std::string(static_cast<size_t>(kb * kKb), 'k'));
    Record(camera, path, age_h, detection_id, now_ms);
    return path;
  }

  // Records a file as written by Korvane for camera age_h hours ago, as it is now.
  void Record(int camera, const std::string& path, double age_h, int64_t detection_id = 0,
              int64_t now_ms = kNowMs) {
    WrittenFile file;
    file.path = path;
    EXPECT_EQ(StampOf(path, file.stamp), StampResult::kFile);
    file.time_ms = now_ms - static_cast<int64_t>(age_h * kHourMs);
    file.camera = camera;
    file.camera_id = 100 + camera;
    file.camera_name = "cam " + std::to_string(camera);
    file.detection_id = detection_id;
    log.LogFile(file);
  }

  RetentionOutcome Check(int64_t now_ms = kNowMs) {
    log.Flush();
    if (!db) {
      EXPECT_EQ(sqlite3_open_v2(dir.File("events.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                SQLITE_OK);
      sqlite3_busy_timeout(db, 5000);
    }
    return pass.Check(db, limits, now_ms);
  }

  // The names left in a camera's folder.
  std::set<std::string> Left(int camera) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folders.at(camera))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The deletion rows of the log: file name -> why.
  std::map<std::string, std::string> Deletions() {
    log.Flush();
    EventReader reader;
    std::string error;
    EXPECT_TRUE(reader.Open(dir.File("events.db"), error)) << error;
    EventFilter filter;
    filter.kinds = {"deleted"};
    std::vector<EventRow> rows;
    EXPECT_TRUE(reader.Query(filter, rows, error)) << error;
    std::map<std::string, std::string> deletions;
    for (const EventRow& row : rows) {
      deletions[std::filesystem::path(row.file).filename().string()] = row.result;
    }
    return deletions;
  }

  CameraRetention& Camera(int number) { return limits.cameras[static_cast<size_t>(number - 1)]; }

  TempDir dir;
  ShmDir shm;
  std::map<int, std::string> folders;
  SqliteEventLog log;
  VolumeDiskSpace disk;
  std::set<std::string> in_use;
  RetentionPass pass;
  RetentionLimits limits;
  sqlite3* db = nullptr;
};

TEST(Retention, OldestOwnFilesGoForAgeSizeAndFreeSpace) {
  struct File {
    int camera;
    const char* name;
    double age_h;
    int64_t kb;
  };
  const struct {
    const char* what;
    bool second_volume;
    std::vector<File> files;
    double keep_days[2];
    int32_t keep_mb[2];
    int32_t min_free_mb;
    int64_t free_kb[2];  // of camera 1's and camera 2's volume
    std::map<std::string, std::string> deleted;
  } cases[] = {
      {"half a day keeps 12 hours; a camera without a limit keeps all",
       false,
       {{1, "a13h", 13, 1}, {1, "b11h", 11, 1}, {2, "c100h", 100, 1}},
       {0.5, 0},
       {0, 0},
       0,
       {0, 0},
       {{"a13h", "deleted by retention: age"}}},
      {"a size limit removes the oldest until the rest fits",
       false,
       {{1, "a3h", 3, 400}, {1, "b2h", 2, 400}, {1, "c1h", 1, 400}, {2, "d9h", 9, 2000}},
       {0, 0},
       {1, 0},
       0,
       {0, 0},
       {{"a3h", "deleted by retention: size"}}},
      {"free space on one volume: oldest across cameras until the minimum plus 10 %",
       false,
       {{1, "a5h", 5, 800}, {2, "b4h", 4, 800}, {1, "c3h", 3, 800}, {2, "d2h", 2, 800}},
       {0, 0},
       {0, 0},
       10,
       {9 * 1024 + 512, 9 * 1024 + 512},
       {{"a5h", "deleted by retention: free space"}, {"b4h", "deleted by retention: free space"}}},
      {"nothing over a limit: nothing goes",
       false,
       {{1, "a100h", 100, 10}, {2, "b100h", 100, 10}},
       {5, 0},
       {1, 1},
       10,
       {20 * 1024, 20 * 1024},
       {}},
      // Last: it needs /dev/shm to be a volume of its own.
      {"free space on two volumes: each on its own",
       true,
       {{2, "a9h", 9, 800}, {1, "b5h", 5, 1500}, {1, "c3h", 3, 800}},
       {0, 0},
       {0, 0},
       10,
       {10 * 1024 - 100, 100 * 1024},
       {{"b5h", "deleted by retention: free space"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.second_volume);
    if (c.second_volume &&
        (f.shm.path().empty() || DeviceOf(f.shm.path()) == DeviceOf(f.dir.path()))) {
      GTEST_SKIP() << "/dev/shm is no volume of its own here";
    }
    std::set<std::string> all[3];
    for (const File& file : c.files) {
      f.Write(file.camera, file.name, file.age_h, file.kb);
      all[file.camera].insert(file.name);
    }
    for (int camera : {1, 2}) {
      f.Camera(camera).keep_days = c.keep_days[camera - 1];
      f.Camera(camera).keep_mb = c.keep_mb[camera - 1];
      f.disk.free[DeviceOf(f.folders[camera])] = static_cast<uint64_t>(c.free_kb[camera - 1] * kKb);
    }
    f.limits.min_free_mb = c.min_free_mb;
    const RetentionOutcome outcome = f.Check();
    EXPECT_EQ(f.Deletions(), c.deleted);
    EXPECT_EQ(outcome.deleted, static_cast<int>(c.deleted.size()));
    for (int camera : {1, 2}) {
      std::set<std::string> expected = all[camera];
      for (const auto& [name, why] : c.deleted) expected.erase(name);
      EXPECT_EQ(f.Left(camera), expected) << "camera " << camera;
    }
  }
}

TEST(Retention, WhatIsNotKorvanesOwnUnchangedFileStays) {
  Fixture f;
  f.Camera(1).keep_days = 1;
  // Every file below is two days old.
  const std::string user = f.folders[1] + "/holiday.jpg";
  WriteFileBytes(user, "the user's own");
  const timespec old_times[2] = {{kNowMs / 1000 - 30 * 86400, 0}, {kNowMs / 1000 - 30 * 86400, 0}};
  utimensat(AT_FDCWD, user.c_str(), old_times, 0);

  const std::string replaced = f.Write(1, "replaced.jpg", 48, 2);
  std::filesystem::remove(replaced);
  WriteFileBytes(replaced, std::string(2 * kKb, 'u'));  // same size, another inode

  const std::string grown = f.Write(1, "grown.jpg", 48, 2);
  WriteFileBytes(grown, std::string(3 * kKb, 'u'));

  // Rewritten in place, same size, its modification time set back to the nanosecond: only the
  // status change time tells (until the clock moved, the kernel may give the same one).
  const std::string forged = f.Write(1, "forged.jpg", 48, 2);
  struct stat written {};
  ASSERT_EQ(lstat(forged.c_str(), &written), 0);
  for (struct stat now = written; now.st_ctim.tv_sec == written.st_ctim.tv_sec &&
                                  now.st_ctim.tv_nsec == written.st_ctim.tv_nsec;) {
    WriteFileBytes(forged, std::string(2 * kKb, 'f'));
    const timespec times[2] = {written.st_atim, written.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, forged.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(lstat(forged.c_str(), &now), 0);
    ASSERT_EQ(now.st_ino, written.st_ino);
  }

  const std::string outside = f.dir.File("outside.jpg");
  WriteFileBytes(outside, "not in the folder");
  const std::string linked = f.Write(1, "linked.jpg", 48, 2);
  std::filesystem::remove(linked);
  std::filesystem::create_symlink(outside, linked);

  const std::string in_use = f.Write(1, "recording.avi", 48, 2);
  f.in_use.insert(in_use);
  const std::string kept = f.Write(1, "kept.jpg", 48, 2, 7);
  f.log.SetKeep(7, true);
  const std::string vanished = f.Write(1, "vanished.jpg", 48, 2);
  std::filesystem::remove(vanished);
  const std::string own = f.Write(1, "own.jpg", 48, 2);
  const std::string weird = f.Write(1, "new\nline \xff\xfe.jpg", 48, 2);

  const RetentionOutcome outcome = f.Check();
  EXPECT_EQ(f.Deletions(), (std::map<std::string, std::string>{
                               {"own.jpg", "deleted by retention: age"},
                               {"new\nline \xff\xfe.jpg", "deleted by retention: age"}}));
  EXPECT_EQ(f.Left(1),
            (std::set<std::string>{"holiday.jpg", "replaced.jpg", "grown.jpg", "forged.jpg",
                                   "linked.jpg", "recording.avi", "kept.jpg"}));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_EQ(ReadFileBytes(forged), std::string(2 * kKb, 'f'));
  // Replaced, grown, forged, the link and the vanished file are no longer Korvane's: their
  // records go.
  EXPECT_EQ(outcome.forgotten, 5);

  // The recording ends and the keep mark is taken back: then they go too.
  f.in_use.clear();
  f.log.SetKeep(7, false);
  f.Check();
  EXPECT_EQ(f.Left(1), (std::set<std::string>{"holiday.jpg", "replaced.jpg", "grown.jpg",
                                              "forged.jpg", "linked.jpg"}));
}

TEST(Retention, KeptFilesCountNeitherForTheSizeLimitNorAgainstIt) {
  Fixture f;
  f.Camera(1).keep_mb = 1;
  f.Write(1, "kept-old.jpg", 5, 700, 3);
  f.log.SetKeep(3, true);
  f.Write(1, "a.jpg", 4, 400);
  f.Write(1, "b.jpg", 3, 400);
  f.Check();
  EXPECT_EQ(f.Left(1), (std::set<std::string>{"kept-old.jpg", "a.jpg", "b.jpg"}));
  f.Write(1, "c.jpg", 2, 400);
  f.Check();
  EXPECT_EQ(f.Left(1), (std::set<std::string>{"kept-old.jpg", "b.jpg", "c.jpg"}));
}

TEST(Retention, AtMostOneBatchPerCheckOldestFirst) {
  Fixture f;
  f.Camera(2).keep_days = 1;
  for (int i = 0; i < 250; ++i) f.Write(2, "p" + std::to_string(i), 300 - i * 0.5, 1);
  f.Write(2, "fresh", 1, 1);
  EXPECT_EQ(f.Check().deleted, RetentionPass::kBatch);
  // The oldest went first: what is left is the youngest 50 and the fresh one.
  const std::set<std::string> left = f.Left(2);
  EXPECT_EQ(left.size(), 51u);
  EXPECT_TRUE(left.count("p249") && left.count("p200") && !left.count("p199"));
  EXPECT_EQ(f.Check().deleted, 50);
  EXPECT_EQ(f.Left(2), std::set<std::string>{"fresh"});
}

TEST(Retention, ALowVolumeWithNothingOfKorvanesLeftIsToldOnceAndRepeatedDaily) {
  Fixture f;
  f.limits.min_free_mb = 100;
  const dev_t volume = DeviceOf(f.folders[1]);
  f.disk.free[volume] = 50 * kMb;
  f.Write(1, "only.jpg", 1, 4);
  auto alerts = [](const RetentionOutcome& outcome) {
    std::vector<std::string> texts;
    for (const RetentionMessage& message : outcome.messages) {
      if (message.alert) texts.push_back(message.text);
    }
    return texts;
  };
  const auto repeats_of_camera = [](const RetentionOutcome& outcome) {
    std::vector<std::pair<bool, std::vector<uint32_t>>> said;
    for (const RetentionMessage& message : outcome.messages) {
      if (message.alert) said.emplace_back(message.repeat, message.camera_ids);
    }
    return said;
  };
  RetentionOutcome first = f.Check();
  EXPECT_TRUE(first.disk_low);
  EXPECT_EQ(first.deleted, 1);
  ASSERT_EQ(alerts(first).size(), 1u);
  EXPECT_NE(alerts(first)[0].find(": 50 MB free, below the minimum; Korvane's own files are "
                                  "already removed"),
            std::string::npos)
      << alerts(first)[0];
  // Both cameras' folders are on the volume: both are named.
  using Said = std::vector<std::pair<bool, std::vector<uint32_t>>>;
  EXPECT_EQ(repeats_of_camera(first), (Said{{false, {101, 102}}}));
  RetentionOutcome second = f.Check(kNowMs + RetentionPass::kRepeatLowMs - 1);
  EXPECT_TRUE(second.disk_low);
  EXPECT_TRUE(alerts(second).empty());
  // Still low a day after it was said: said again as a repeat, then not until the next day.
  EXPECT_EQ(repeats_of_camera(f.Check(kNowMs + RetentionPass::kRepeatLowMs)),
            (Said{{true, {101, 102}}}));
  EXPECT_TRUE(alerts(f.Check(kNowMs + RetentionPass::kRepeatLowMs + 60000)).empty());
  // Back above the minimum, then low again: said again.
  f.disk.free[volume] = 200 * kMb;
  EXPECT_FALSE(f.Check().disk_low);
  f.disk.free[volume] = 50 * kMb;
  EXPECT_EQ(alerts(f.Check()).size(), 1u);
}

// A video appended to while detections go on is being written at every check. It counts against
// its camera's size limit as it is now; when it alone is over the limit, that is said and the
// camera's other files are not deleted on its account; once finished it goes first.
TEST(Retention, AVideoStillBeingWrittenCountsAsItIsNow) {
  Fixture f;
  f.Camera(1).keep_mb = 1;
  auto texts = [](const RetentionOutcome& outcome) {
    std::vector<std::string> said;
    for (const RetentionMessage& message : outcome.messages) said.push_back(message.text);
    return said;
  };
  // A first recording, not recorded yet, of 800 KB: with three pictures of 200 KB the camera
  // holds 1400 KB; the two oldest pictures go.
  f.Write(1, "p3h", 3, 200);
  f.Write(1, "p2h", 2, 200);
  f.Write(1, "p1h", 1, 200);
  const std::string video = f.folders[1] + "/rec.avi";
  WriteFileBytes(video, std::string(800 * kKb, 'v'));
  f.in_use.insert(video);
  EXPECT_EQ(f.Check().by_size, 2);
  EXPECT_EQ(f.Left(1), (std::set<std::string>{"p1h", "rec.avi"}));

  // Appended to, it grows past the limit on its own: nothing else goes, which is said once.
  f.Record(1, video, 1);
  WriteFileBytes(video, std::string(3 * kMb, 'v'));
  f.Write(1, "p0h", 0.0001, 200);
  const RetentionOutcome over = f.Check();
  EXPECT_EQ(over.deleted, 0);
  EXPECT_EQ(texts(over), std::vector<std::string>{
                             video + " (camera 1, cam 1), still being written, is 3 MB, over the "
                                     "camera's size limit of 1 MB on its own; the camera's other "
                                     "files are kept and it goes once finished"});
  EXPECT_TRUE(texts(f.Check()).empty());
  EXPECT_EQ(f.Left(1), (std::set<std::string>{"p1h", "p0h", "rec.avi"}));

  // Finished and recorded anew, it goes first: the newer pictures stay.
  f.in_use.clear();
  f.Record(1, video, 1);
  EXPECT_EQ(f.Check().by_size, 1);
  EXPECT_EQ(f.Left(1), (std::set<std::string>{"p1h", "p0h"}));
}

// What retention sees of a disk mounted again under another device number (a USB disk plugged
// in again, NFS or btrfs after a reboot): the very same files, another st_dev.
void ShiftRecordedDevices(Fixture& f, int64_t shift) {
  f.log.Flush();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(f.dir.File("events.db").c_str(), &db), SQLITE_OK);
  const std::string sql = "UPDATE files SET device = device + " + std::to_string(shift);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(Retention, ADiskMountedAgainKeepsItsFilesInReach) {
  const struct {
    const char* what;
    double keep_days;
    int32_t keep_mb;
    int32_t min_free_mb;
    const char* why;
  } cases[] = {
      {"age", 1, 0, 0, "deleted by retention: age"},
      {"size", 0, 1, 0, "deleted by retention: size"},
      {"free space", 0, 0, 10, "deleted by retention: free space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.Write(1, "a48h", 48, 600);
    f.Write(1, "b47h", 47, 600);
    f.Write(1, "c1h", 1, 600);
    ShiftRecordedDevices(f, 12345);
    f.Camera(1).keep_days = c.keep_days;
    f.Camera(1).keep_mb = c.keep_mb;
    f.limits.min_free_mb = c.min_free_mb;
    f.disk.free[DeviceOf(f.folders[1])] = 10 * kMb - 100 * kKb;
    const RetentionOutcome outcome = f.Check();
    EXPECT_EQ(f.Deletions(),
              (std::map<std::string, std::string>{{"a48h", c.why}, {"b47h", c.why}}));
    EXPECT_EQ(f.Left(1), std::set<std::string>{"c1h"});
    EXPECT_EQ(outcome.forgotten, 0);
  }
}

// A disk that is away (its folder gone, the mount point's own file system below): its records
// stay, how many is said once, and its files go once it is back.
TEST(Retention, ADiskAwayIsSaidOnceAndLookedAfterWhenBack) {
  Fixture f;
  f.Camera(1).keep_days = 1;
  f.Write(1, "a48h", 48, 2);
  f.Write(1, "b47h", 47, 2);
  f.Write(1, "c1h", 1, 2);
  const std::string unplugged = f.folders[1] + ".unplugged";
  std::filesystem::rename(f.folders[1], unplugged);
  ShiftRecordedDevices(f, 777);
  auto texts = [](const RetentionOutcome& outcome) {
    std::vector<std::string> said;
    for (const RetentionMessage& message : outcome.messages) said.push_back(message.text);
    return said;
  };
  const RetentionOutcome away = f.Check();
  EXPECT_EQ(away.deleted, 0);
  EXPECT_EQ(away.forgotten, 0);
  EXPECT_EQ(texts(away), std::vector<std::string>{
                             "3 files Korvane recorded (the newest in " + f.folders[1] +
                             ") are out of retention's reach while their disk is not mounted"});
  EXPECT_TRUE(texts(f.Check()).empty());

  std::filesystem::rename(unplugged, f.folders[1]);
  const RetentionOutcome back = f.Check();
  EXPECT_EQ(f.Deletions(),
            (std::map<std::string, std::string>{{"a48h", "deleted by retention: age"},
                                                {"b47h", "deleted by retention: age"}}));
  EXPECT_EQ(f.Left(1), std::set<std::string>{"c1h"});
  EXPECT_EQ(back.forgotten, 0);
}

// The same with a real file system mounted again through another loop device (as root).
TEST(Retention, ARealVolumeMountedAgainUnderAnotherDevice) {
  testing::ScratchVolume volume(16, 0);
  if (!volume.ok()) GTEST_SKIP() << "no ext4 volume can be mounted here (needs root)";
  Fixture f;
  f.folders[1] = volume.path() + "/cam1";
  f.Camera(1).folders = {f.folders[1]};
  std::filesystem::create_directories(f.folders[1]);
  f.Write(1, "a48h", 48, 600);
  f.Write(1, "b47h", 47, 600);
  f.Write(1, "c1h", 1, 600);
  f.log.Flush();
  const dev_t before = DeviceOf(f.folders[1]);
  ASSERT_TRUE(volume.Remount());
  const dev_t after = DeviceOf(f.folders[1]);
  ASSERT_NE(before, after);
  f.Camera(1).keep_days = 1;
  f.limits.min_free_mb = 10;
  f.disk.free[after] = 10 * kMb - 100 * kKb;
  const RetentionOutcome outcome = f.Check();
  EXPECT_EQ(f.Deletions(),
            (std::map<std::string, std::string>{{"a48h", "deleted by retention: free space"},
                                                {"b47h", "deleted by retention: free space"}}));
  EXPECT_EQ(f.Left(1), std::set<std::string>{"c1h"});
  EXPECT_EQ(outcome.forgotten, 0);
}

// The worker: the first limits it gets start a check at once (a program started on a full disk
// must not wait a minute), and what it did comes back as a summary and the camera's figures.
TEST(RetentionWorker, FirstLimitsCheckAtOnceAndTellWhatWent) {
  Fixture f;
  // The worker goes by the real clock.
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  f.Write(1, "old.jpg", 30, 3, 0, now_ms);
  f.Write(1, "new.jpg", 1, 2, 0, now_ms);
  f.log.Flush();
  f.Camera(1).keep_days = 0.5;
  RetentionWorker worker(
      f.dir.File("events.db"), f.disk, [] { return std::vector<std::string>(); }, &f.log);
  worker.SetLimits(f.limits);
  ASSERT_TRUE(worker.WaitForChecks(1, std::chrono::seconds(30)));
  EXPECT_EQ(f.Left(1), std::set<std::string>{"new.jpg"});
  const std::vector<RetentionMessage> messages = worker.TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(messages[0].alert);
  EXPECT_EQ(messages[0].text, "retention deleted 1 file (0 MB): 1 for age");
  RetentionFigures figures;
  ASSERT_TRUE(worker.FiguresOf(101, figures));
  EXPECT_EQ(figures.files, 1);
  EXPECT_EQ(figures.bytes, 2 * kKb);
  EXPECT_FALSE(worker.DiskLow());
}

}  // namespace
}  // namespace korvane
