#include "events/event_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <initializer_list>

#include "events/sqlite_event_log.h"

namespace korvane {

namespace {

// The kinds of rows; every other name a filter takes is an action's (rows of kind "action").
const std::vector<std::string> kRowKinds = {
    "detection",     "detection_start",   "detection_stop", "action",
    "suppressed",    "deleted",           "camera_lost",    "camera_back",
    "camera_frozen", "camera_still_lost", "camera_unfrozen"};
// Used only to list names in EventKindNames; a filter name that is not a row kind is matched
// against the action column, whatever it is.
const std::vector<std::string> kActionNames = {"email",   "ftp",   "program",      "sound",
                                               "picture", "video", "mail_picture", "webhook",
                                               "ntfy",    "mqtt",  "outbox"};

// The order fixes the indexes RowOf reads: id is 0 and files is 21, then keep follows at 22 and
// end_ms and count at 23 and 24.
constexpr char kColumns[] =
    "id, time_ms, kind, camera, camera_id, camera_name, difference, difference_threshold, "
    "pixel_threshold, reference_mode, picture_width, picture_height, box_x, box_y, box_width, "
    "box_height, detection_id, action, ok, result, file, files";
// The keep mark came with layout 2, bursts with layout 3.
constexpr char kKeepColumn[] = ", keep";
// These keep older layouts at 25 columns: keep then reads 0, and a NULL count makes each detection
// a single event.
constexpr char kNoKeepColumn[] = ", 0";
constexpr char kBurstColumns[] = ", end_ms, count";
constexpr char kNoBurstColumns[] = ", NULL, NULL";

std::string Text(sqlite3_stmt* s, int column) {
  // NULL gives an empty string. The length comes from column_bytes, so the text is not cut at a
  // zero byte.
  const unsigned char* text = sqlite3_column_text(s, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(s, column)))
              : std::string();
}

std::optional<int32_t> Int(sqlite3_stmt* s, int column) {
  // NULL stays empty instead of turning into 0.
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int(s, column);
}

EventRow RowOf(sqlite3_stmt* s) {
  EventRow row;
  row.id = sqlite3_column_int64(s, 0);
  row.time_ms = sqlite3_column_int64(s, 1);
  row.kind = Text(s, 2);
  row.camera = sqlite3_column_int(s, 3);
  row.camera_id = sqlite3_column_int64(s, 4);
  row.camera_name = Text(s, 5);
  if (sqlite3_column_type(s, 6) != SQLITE_NULL) row.difference = sqlite3_column_double(s, 6);
  row.difference_threshold = Int(s, 7);
  row.pixel_threshold = Int(s, 8);
  row.reference_mode = Int(s, 9);
  row.picture_width = Int(s, 10);
  row.picture_height = Int(s, 11);
  row.box_x = Int(s, 12);
  row.box_y = Int(s, 13);
  row.box_width = Int(s, 14);
  row.box_height = Int(s, 15);
  if (sqlite3_column_type(s, 16) != SQLITE_NULL) row.detection_id = sqlite3_column_int64(s, 16);
  row.action = Text(s, 17);
  if (sqlite3_column_type(s, 18) != SQLITE_NULL) row.ok = sqlite3_column_int(s, 18) != 0;
  row.result = Text(s, 19);
  row.file = Text(s, 20);
  // files holds one name per line: "a\nb" gives two entries and an empty column gives none. A
  // trailing newline adds no empty entry, but "a\n\nb" keeps an empty middle one.
  const std::string files = Text(s, 21);
  size_t start = 0;
  while (start < files.size()) {
    const size_t end = std::min(files.find('\n', start), files.size());
    row.files.push_back(files.substr(start, end - start));
    start = end + 1;
  }
  row.keep = sqlite3_column_int(s, 22) != 0;
  // Only detection rows get a span. A burst (non-NULL count) runs from time_ms to end_ms;
  // otherwise end_ms equals time_ms and count is 1. Other kinds keep the EventRow defaults.
  if (row.kind == "detection") {
    const bool burst = sqlite3_column_type(s, 24) != SQLITE_NULL;
    row.end_ms = burst ? sqlite3_column_int64(s, 23) : row.time_ms;
    row.count = burst ? sqlite3_column_int64(s, 24) : 1;
  }
  return row;
}

// The WHERE clause of a filter with its bound values.
std::string WhereOf(const EventFilter& filter, std::vector<std::string>& texts,
                    std::vector<int64_t>& numbers) {
  // Numbers are pushed in the order their '?' appear in the clause. Each text gets a named ':tN'
  // parameter numbered by its place in texts, and Select and Count look it up by that name.
  std::vector<std::string> parts;
  if (filter.camera != 0) {
    parts.push_back("camera = ?");
    numbers.push_back(filter.camera);
  }
  if (filter.since_ms) {
    parts.push_back("time_ms >= ?");
    numbers.push_back(*filter.since_ms);
  }
  if (filter.until_ms) {
    parts.push_back("time_ms < ?");
    numbers.push_back(*filter.until_ms);
  }
  if (!filter.kinds.empty()) {
    std::string any;
    for (const std::string& kind : filter.kinds) {
      if (!any.empty()) any += " OR ";
      const std::string name = ":t" + std::to_string(texts.size());
      const bool row_kind = std::find(kRowKinds.begin(), kRowKinds.end(), kind) != kRowKinds.end();
      any += row_kind ? "kind = " + name : "(kind = 'action' AND action = " + name + ")";
      texts.push_back(kind);
    }
    parts.push_back("(" + any + ")");
  }
  // Drops action rows that belong to a detection, keeping actions with no detection (detection_id
  // NULL or 0).
  if (filter.fold_actions)
    parts.push_back("(kind <> 'action' OR detection_id IS NULL OR detection_id = 0)");
  if (filter.before) {
    // Keyset paging in newest-first order: with before = (5000, 42), rows at 4999 ms pass, and
    // rows at 5000 ms pass only with id below 42. The time is bound for both of the first two '?'.
    parts.push_back("(time_ms < ? OR (time_ms = ? AND id < ?))");
    numbers.insert(numbers.end(),
                   {filter.before->first, filter.before->first, filter.before->second});
  }
  if (filter.after_id > 0) {
    parts.push_back("id > ?");
    numbers.push_back(filter.after_id);
  }
  std::string where;
  // The first part gets WHERE and the others AND; an empty filter gives an empty string.
  for (const std::string& part : parts) where += (where.empty() ? " WHERE " : " AND ") + part;
  return where;
}

}  // namespace

std::string ActionText(const EventRow& action) {
  // A row without an ok value is shown as FAILED.
  std::string text = action.action + ": " + (action.ok.value_or(false) ? "ok" : "FAILED");
  if (!action.result.empty()) text += ", " + action.result;
  return text;
}

const std::vector<std::string>& EventKindNames() {
  // Built once on the first call: the row kinds first, then the action names.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = kRowKinds;
    all.insert(all.end(), kActionNames.begin(), kActionNames.end());
    return all;
  }();
  return names;
}

EventReader::~EventReader() {
  if (db_) sqlite3_close_v2(db_);
}

bool EventReader::Open(const std::string& path, std::string& error) {
  // On failure SQLite may still have set db_, which the message is read from and the destructor
  // closes.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = "can't open " + path + ": " + sqlite3_errmsg(db_);
    return false;
  }
  // A locked database is retried for up to 2 s instead of failing at once.
  sqlite3_busy_timeout(db_, 2000);
  sqlite3_stmt* s = nullptr;
  int version = -1;
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW) {
    version = sqlite3_column_int(s, 0);
  }
  sqlite3_finalize(s);
  if (version < 1) {
    error = path + " is no Korvane event log";
    if (version < 0) error += std::string(" (") + sqlite3_errmsg(db_) + ")";
    return false;
  }
  if (version > kEventsLayout) {
    error = path + " was written by a newer Korvane (layout " + std::to_string(version) + ")";
    return false;
  }
  // layout_ decides which columns Select asks for.
  layout_ = version;
  return true;
}

bool EventReader::Select(const std::string& where, const std::vector<std::string>& texts,
                         const std::vector<int64_t>& numbers, const std::string& order,
                         const std::function<void(const EventRow&)>& visit, std::string& error) {
  const std::string sql =
      std::string("SELECT ") + kColumns + (layout_ >= 2 ? kKeepColumn : kNoKeepColumn) +
      (layout_ >= 3 ? kBurstColumns : kNoBurstColumns) + " FROM events" + where + order;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db_);
    return false;
  }
  int index = 1;
  for (int64_t number : numbers) sqlite3_bind_int64(s, index++, number);
  for (size_t i = 0; i < texts.size(); ++i) {
    const int named = sqlite3_bind_parameter_index(s, (":t" + std::to_string(i)).c_str());
    sqlite3_bind_text(s, named, texts[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  // A step error ends the walk; rows visited before it have already been handed out, and false is
  // returned with SQLite's message.
  int code = SQLITE_OK;
  while ((code = sqlite3_step(s)) == SQLITE_ROW) visit(RowOf(s));
  if (code != SQLITE_DONE) error = sqlite3_errmsg(db_);
  sqlite3_finalize(s);
  return code == SQLITE_DONE;
}

bool EventReader::Each(const EventFilter& filter, const std::function<void(const EventRow&)>& visit,
                       std::string& error) {
  std::vector<std::string> texts;
  std::vector<int64_t> numbers;
  std::string where = WhereOf(filter, texts, numbers);
  // Newest first by default, with id breaking ties within the same millisecond.
  std::string order = " ORDER BY time_ms DESC, id DESC";
  if (filter.limit > 0 || filter.offset > 0) {
    // LIMIT -1 is SQLite's "no limit", needed because OFFSET may only follow a LIMIT.
    order += " LIMIT " + std::to_string(filter.limit > 0 ? filter.limit : -1);
    if (filter.offset > 0) order += " OFFSET " + std::to_string(filter.offset);
    if (!filter.newest_first) {
      // The newest rows, handed out oldest first: rows stream, none are held here.
      where = " WHERE id IN (SELECT id FROM events" + where + order + ")";
      order = " ORDER BY time_ms, id";
    }
  } else if (!filter.newest_first) {
    // Without paging the order is simply reversed.
    order = " ORDER BY time_ms, id";
  }
  return Select(where, texts, numbers, order, visit, error);
}

bool EventReader::Query(const EventFilter& filter, std::vector<EventRow>& rows,
                        std::string& error) {
  return Each(
      filter, [&rows](const EventRow& row) { rows.push_back(row); }, error);
}

// Uses the same WHERE clause as Each but ignores limit, offset and order. It returns -1 with
// SQLite's message on any failure.
int64_t EventReader::Count(const EventFilter& filter, std::string& error) {
  std::vector<std::string> texts;
  std::vector<int64_t> numbers;
  const std::string sql = "SELECT count(*) FROM events" + WhereOf(filter, texts, numbers);
  sqlite3_stmt* s = nullptr;
  int64_t count = -1;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    int index = 1;
    for (int64_t number : numbers) sqlite3_bind_int64(s, index++, number);
    for (size_t i = 0; i < texts.size(); ++i) {
      sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, (":t" + std::to_string(i)).c_str()),
                        texts[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    if (sqlite3_step(s) == SQLITE_ROW) count = sqlite3_column_int64(s, 0);
  }
  if (count < 0) error = sqlite3_errmsg(db_);
  sqlite3_finalize(s);
  return count;
}

bool EventReader::Get(int64_t id, EventRow& row, std::string& error) {
  bool found = false;
  const auto keep = [&](const EventRow& one) {
    row = one;
    found = true;
  };
  // A missing row is not a query error but still returns false, with its own message.
  if (!Select(" WHERE id = ?", {}, {id}, "", keep, error)) return false;
  if (!found) error = "no event " + std::to_string(id);
  return found;
}

bool EventReader::ActionsOf(int64_t detection_id, std::vector<EventRow>& rows, std::string& error) {
  // Every row carrying this detection_id, whatever its kind, oldest first.
  return Select(
      " WHERE detection_id = ?", {}, {detection_id}, " ORDER BY time_ms, id",
      [&rows](const EventRow& row) { rows.push_back(row); }, error);
}

bool EventReader::Thumbnail(int64_t id, std::string& jpeg, std::string& error) {
  sqlite3_stmt* s = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db_, "SELECT jpeg FROM thumbnails WHERE event_id = ?", -1, &s, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_int64(s, 1, id);
    if (sqlite3_step(s) == SQLITE_ROW) {
      const void* blob = sqlite3_column_blob(s, 0);
      jpeg.assign(static_cast<const char*>(blob), static_cast<size_t>(sqlite3_column_bytes(s, 0)));
      found = true;
    }
  }
  // A failed prepare and a missing row both report "has no thumbnail".
  if (!found) error = "event " + std::to_string(id) + " has no thumbnail";
  sqlite3_finalize(s);
  return found;
}

int64_t EventReader::LastId(std::string& error) {
  sqlite3_stmt* s = nullptr;
  int64_t id = -1;
  // coalesce turns an empty table into 0, so -1 only means the query failed.
  if (sqlite3_prepare_v2(db_, "SELECT coalesce(max(id), 0) FROM events", -1, &s, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW) {
    id = sqlite3_column_int64(s, 0);
  }
  if (id < 0) error = sqlite3_errmsg(db_);
  sqlite3_finalize(s);
  return id;
}

std::string EventTimeText(int64_t time_ms) {
  // Whole seconds are converted to local time, and the milliseconds come from the remainder: 5123
  // gives second 5 and ".123".
  const std::time_t seconds = static_cast<std::time_t>(time_ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(time_ms % 1000));
  return text;
}

bool ParseEventTime(const std::string& text, int64_t now_ms, int64_t& time_ms, bool* no_such_time) {
  if (no_such_time) *no_such_time = false;
  // Relative form: digits followed by one unit letter. For example, "90m" gives now_ms - 90 *
  // 60000 = now_ms - 5400000.
  if (text.size() >= 2) {
    const char unit = text.back();
    const int64_t unit_ms = unit == 's'   ? 1000
                            : unit == 'm' ? 60000
                            : unit == 'h' ? 3600000
                            : unit == 'd' ? 86400000
                                          : 0;
    const std::string digits = text.substr(0, text.size() - 1);
    // Fewer than 10 digits keeps the product in range: 999999999 days is about 8.6e16 ms, well
    // inside int64.
    if (unit_ms && !digits.empty() && digits.size() < 10 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      time_ms = now_ms - std::stoll(digits) * unit_ms;
      return true;
    }
  }
  // Exactly "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" (a "T" for the space).
  const auto digits_at = [&text](std::initializer_list<size_t> at) {
    return std::all_of(at.begin(), at.end(), [&text](size_t i) {
      return i < text.size() && text[i] >= '0' && text[i] <= '9';
    });
  };
  const auto number = [&text](size_t at, size_t length) {
    return std::stoi(text.substr(at, length));
  };
  // Length, digits and separators are all checked before any stoi, so every number parsed is made
  // only of digits.
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return false;
  if (!digits_at({0, 1, 2, 3, 5, 6, 8, 9}) || text[4] != '-' || text[7] != '-') return false;
  if (text.size() > 10 &&
      ((text[10] != ' ' && text[10] != 'T') || !digits_at({11, 12, 14, 15}) || text[13] != ':')) {
    return false;
  }
  if (text.size() == 19 && (text[16] != ':' || !digits_at({17, 18}))) return false;
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = text.size() > 10 ? number(11, 2) : 0;
  const int minute = text.size() > 10 ? number(14, 2) : 0;
  const int second = text.size() > 16 ? number(17, 2) : 0;
  const auto no_such = [no_such_time] {
    if (no_such_time) *no_such_time = true;
    return false;
  };
  // Out-of-range fields set no_such_time, while malformed text does not. Days past the month's end
  // are left to the check after mktime.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
    return no_such();
  }
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime decide daylight saving for that local date.
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  // A time mktime cannot represent is a plain failure, not a no_such_time.
  if (seconds == static_cast<std::time_t>(-1)) return false;
  // mktime moves 31 February on to March: a day the month does not have is no date.
  if (local.tm_mon != month - 1 || local.tm_mday != day) return no_such();
  // Whole seconds only; the milliseconds are always 0.
  time_ms = static_cast<int64_t>(seconds) * 1000;
  return true;
}

}  // namespace korvane
