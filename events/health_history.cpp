/*
 * Replays the health rows of events.db in the order they were written, so each camera's entry ends
 * up holding its last lost/back and last frozen/unfrozen state. It then drops the cameras that end
 * neither lost nor frozen. It opens and closes its own connection, and returns an empty map when
 * the open fails.
 */
#include "events/health_history.h"

#include <sqlite3.h>

#include <string_view>

#include "events/sqlite_statement.h"

namespace korvane {

std::map<uint32_t, RememberedHealth> ReadHealthHistory(const std::string& path) {
  std::map<uint32_t, RememberedHealth> known;
  sqlite3* db = nullptr;
  // The handle can be set even when the open fails, so it is closed before returning.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(db);
    return known;
  }
  sqlite3_busy_timeout(db, 2000);
  {
    // Ordering by id lets a later row override an earlier one.
    const std::string sql = std::string(
                                "SELECT camera_id, kind, time_ms, result FROM events "
                                "WHERE kind IN ") +
                            kHealthKindsSql + " ORDER BY id";
    Statement rows(db, sql.c_str());
    while (rows.ok() && sqlite3_step(rows.get()) == SQLITE_ROW) {
      sqlite3_stmt* s = rows.get();
      const auto id = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
      const unsigned char* kind_text = sqlite3_column_text(s, 1);
      const std::string_view kind =
          kind_text ? reinterpret_cast<const char*>(kind_text) : std::string_view();
      const int64_t time_ms = sqlite3_column_int64(s, 2);
      const unsigned char* result = sqlite3_column_text(s, 3);
      // Every camera seen gets an entry, even one that is back; the erase below removes those.
      RememberedHealth& health = known[id];
      if (kind == "camera_lost" || kind == "camera_still_lost") {
        // A reminder keeps the outage's start; one without a lost row before it starts it.
        if (kind == "camera_lost" || !health.lost) health.lost_at_ms = time_ms;
        health.lost = true;
        health.reason = result ? reinterpret_cast<const char*>(result) : "";
      } else if (kind == "camera_back") {
        health.lost = false;
      } else if (kind == "camera_frozen") {
        health.frozen = true;
        health.frozen_since_ms = time_ms;
      } else {
        health.frozen = false;
      }
    }
  }
  sqlite3_close_v2(db);
  std::erase_if(known,
                [](const auto& entry) { return !entry.second.lost && !entry.second.frozen; });
  return known;
}

}  // namespace korvane
