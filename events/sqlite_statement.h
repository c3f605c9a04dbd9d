#pragma once
// A prepared SQLite statement that finalizes itself; ok() is false when the SQL did not
// prepare (the database's message says why).
// Thread-safety: one thread at a time, like its connection.

#include <sqlite3.h>

namespace korvane {

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() { return stmt_; }
  bool ok() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace korvane
