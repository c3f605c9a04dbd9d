// What a start reads back of the cameras' health, from rows the real event log wrote.

#include "events/health_history.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "events/sqlite_event_log.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::TempDir;

// "lost@<ms>:<reason>" and/or "frozen@<ms>", or "" for a camera known to be well.
std::string Said(const std::map<uint32_t, RememberedHealth>& known, uint32_t id) {
  const auto it = known.find(id);
  if (it == known.end()) return "";
  std::string text;
  if (it->second.lost) {
    text += "lost@" + std::to_string(it->second.lost_at_ms) + ":" + it->second.reason;
  }
  if (it->second.frozen) {
    text += (text.empty() ? "" : " ") + std::string("frozen@") +
            std::to_string(it->second.frozen_since_ms);
  }
  return text;
}

TEST(HealthHistory, TheLastChangeOfEachCameraCounts) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  using Rows = std::vector<std::pair<EventKind, const char*>>;
  const struct {
    uint32_t id;
    Rows rows;
    const char* expected;
  } cases[] = {
      {1, {{EventKind::kCameraLost, "refused"}}, "lost@1001:refused"},
      {2, {{EventKind::kCameraLost, "refused"}, {EventKind::kCameraBack, "after 1 s"}}, ""},
      // A reminder keeps the outage's start and brings the newer reason.
      {3,
       {{EventKind::kCameraLost, "refused"}, {EventKind::kCameraStillLost, "timeout"}},
       "lost@3001:timeout"},
      {4, {{EventKind::kCameraFrozen, "same picture 5 times"}}, "frozen@4001"},
      {5, {{EventKind::kCameraFrozen, "x"}, {EventKind::kCameraUnfrozen, "after 1 s"}}, ""},
      {6,
       {{EventKind::kCameraLost, "refused"},
        {EventKind::kCameraBack, "after 1 s"},
        {EventKind::kCameraFrozen, "x"},
        {EventKind::kCameraLost, "HTTP 503"}},
       "lost@6004:HTTP 503 frozen@6003"},
      {7, {{EventKind::kDetection, ""}, {EventKind::kDetectionStop, ""}}, ""},
  };
  {
    SqliteEventLog log(path, 0);
    // Interleaved as cameras log: one row of each camera in turn.
    for (size_t step = 0; step < 4; ++step) {
      for (const auto& c : cases) {
        if (step >= c.rows.size()) continue;
        EventRecord record;
        record.kind = c.rows[step].first;
        record.result = c.rows[step].second;
        record.time_ms = c.id * 1000 + static_cast<int64_t>(step) + 1;
        record.camera = static_cast<int32_t>(c.id);
        record.camera_id = c.id;
        record.camera_name = "cam";
        log.Log(std::move(record));
      }
    }
    log.Flush();
  }
  const auto known = ReadHealthHistory(path);
  for (const auto& c : cases) EXPECT_EQ(Said(known, c.id), c.expected) << c.id;
  EXPECT_EQ(known.size(), 4u);

  // No log, or none Korvane can read: every camera starts afresh.
  EXPECT_TRUE(ReadHealthHistory(dir.File("missing.db")).empty());
  testing::WriteFileBytes(dir.File("garbage.db"), std::string(8192, 'x'));
  EXPECT_TRUE(ReadHealthHistory(dir.File("garbage.db")).empty());
}

}  // namespace
}  // namespace korvane
