#pragma once
// Reading events.db for people: the rows of a filter (newest first or in time order), one
// event with the actions that ran for it, and a detection's thumbnail. Opens the file read-only;
// in WAL mode reading never blocks Korvane's writer, and a reader sees whole transactions.
// Thread-safety: one object per thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace korvane {

struct EventFilter {
  int32_t camera = 0;                         // 0: every camera
  std::optional<int64_t> since_ms, until_ms;  // since inclusive, until exclusive
  // "detection", "detection_start", "detection_stop", "action", "deleted", or an action's name
  // ("email", "ftp", "program", "sound", "picture", "video"); empty: every kind.
  std::vector<std::string> kinds;
  int64_t limit = 0;  // 0: no limit; else the newest `limit` rows
  bool newest_first = false;
  int64_t offset = 0;  // rows skipped (newest first: from the newest)
  // Leaves out the actions that ran for a detection (the review window shows them with it).
  bool fold_actions = false;
  // Only rows older than this (time, id): the next page after the oldest row a window holds,
  // steady while new rows arrive.
  std::optional<std::pair<int64_t, int64_t>> before;
  int64_t after_id = 0;  // only rows with a higher id: what arrived since
};

struct EventRow {
  int64_t id = 0;
  int64_t time_ms = 0;
  std::string kind;
  int32_t camera = 0;
  int64_t camera_id = 0;
  std::string camera_name;
  std::optional<double> difference;
  std::optional<int32_t> difference_threshold, pixel_threshold, reference_mode;
  std::optional<int32_t> picture_width, picture_height;
  std::optional<int32_t> box_x, box_y, box_width, box_height;
  std::optional<int64_t> detection_id;
  std::string action;
  std::optional<bool> ok;
  std::string result;
  std::string file;
  std::vector<std::string> files;
  bool keep = false;  // marked "keep": retention leaves its files alone
  // A detection is a burst of detecting pictures: the last one's time and how many (the first
  // is time_ms; difference, box and thumbnail are the peak's). Older logs: one picture each.
  int64_t end_ms = 0;
  int64_t count = 0;
};

// The kinds a filter takes, for help texts and checks.
const std::vector<std::string>& EventKindNames();

class EventReader {
 public:
  EventReader() = default;
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // False with error when the file is missing, no events.db or of a newer layout.
  bool Open(const std::string& path, std::string& error);
  bool Query(const EventFilter& filter, std::vector<EventRow>& rows, std::string& error);
  // The rows of a filter handed to visit one at a time, in the filter's order; none are kept,
  // so any number of rows takes little memory.
  bool Each(const EventFilter& filter, const std::function<void(const EventRow&)>& visit,
            std::string& error);
  int64_t Count(const EventFilter& filter, std::string& error);
  // One event; false when there is none of that id.
  bool Get(int64_t id, EventRow& row, std::string& error);
  // The actions that ran for a detection, in time order.
  bool ActionsOf(int64_t detection_id, std::vector<EventRow>& rows, std::string& error);
  // A detection's thumbnail JPEG; false when it has none.
  bool Thumbnail(int64_t id, std::string& jpeg, std::string& error);
  // The highest id in the file (0 when empty): the review window's live updates ask for more.
  int64_t LastId(std::string& error);

 private:
  bool Select(const std::string& where, const std::vector<std::string>& texts,
              const std::vector<int64_t>& numbers, const std::string& order,
              const std::function<void(const EventRow&)>& visit, std::string& error);

  sqlite3* db_ = nullptr;
  int layout_ = 0;
};

// An action's result as people read it: "email: ok, 250 queued" or "ftp: FAILED, <reason>".
std::string ActionText(const EventRow& action);

// Local time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string EventTimeText(int64_t time_ms);
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" (or with "T"), local time; or an age ("30s", "15m",
// "2h", "7d") counted back from now_ms. False when it is none of these; no_such_time tells a
// date or time of the right shape that does not exist ("2026-02-31", "24:00").
bool ParseEventTime(const std::string& text, int64_t now_ms, int64_t& time_ms,
                    bool* no_such_time = nullptr);

}  // namespace korvane
