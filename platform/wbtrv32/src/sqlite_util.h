// Small owners and helpers around the SQLite C API.
#ifndef WBTRV32_SRC_SQLITE_UTIL_H_
#define WBTRV32_SRC_SQLITE_UTIL_H_

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "wbtrv32/status.h"

namespace wbtrv32::internal {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Resets a statement when the scope ends, so that no read transaction
// outlives the call that stepped it.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~ResetOnExit() { sqlite3_reset(stmt_); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

// Turns an SQLite result code into a Status; `what` says what was being done.
Status FromSqlite(sqlite3* db, int rc, std::string_view what);

// The name to hand sqlite3_open_v2 for a file path. SQLite on this system
// reads names that start with "file:" as URIs with parameters; such a
// (relative) path gets "./" in front so it always names the file itself.
std::string SqliteFileName(const std::string& path);

Status Prepare(sqlite3* db, std::string_view sql, Statement* stmt);
Status Exec(sqlite3* db, const char* sql);

}  // namespace wbtrv32::internal

#endif  // WBTRV32_SRC_SQLITE_UTIL_H_
