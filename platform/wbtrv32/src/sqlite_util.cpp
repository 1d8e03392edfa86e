/*
 * Wraps SQLite calls so that their result codes come back as a Status. Prepare and Exec both check
 * for plain SQLITE_OK and send anything else through FromSqlite, which sorts codes into damaged,
 * busy, permission, internal and I/O failures and attaches SQLite's own message text.
 */
#include "sqlite_util.h"

#include "platform.h"

namespace wbtrv32::internal {

Status FromSqlite(sqlite3* db, int rc, std::string_view what) {
  std::string msg(what);
  msg += ": ";
  msg += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The low byte is the primary code, so extended codes share a case: SQLITE_READONLY_ROLLBACK,
  // 776, gives 8, SQLITE_READONLY. That case still compares the whole rc.
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return Status::OK();
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_ERROR:
      return Status::Damaged(msg);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Status::Busy(msg);
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Status::NoPermission(msg);
    case SQLITE_READONLY:
      // A read-only opener cannot roll back a hot journal left by a writer.
      if (rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_READONLY_RECOVERY) return Status::Busy(msg);
      return Status::IoError(msg);
    case SQLITE_NOMEM:
      return Status::Internal(msg);
    case SQLITE_CONSTRAINT:
      return Status::Internal(msg);
    default:
      return Status::IoError(msg);
  }
}

std::string SqliteFileName(const std::string& path) {
  std::string name = SqlitePathOf(path);
  if (name.compare(0, 5, "file:") == 0) return "./" + name;
  return name;
}

Status Prepare(sqlite3* db, std::string_view sql, Statement* stmt) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &raw, nullptr);
  // SQLite sets raw to null on failure, so a failed prepare leaves stmt empty and its earlier
  // statement finalized.
  stmt->reset(raw);
  if (rc != SQLITE_OK) return FromSqlite(db, rc, "preparing a statement");
  return Status::OK();
}

Status Exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return FromSqlite(db, rc, sql);
  return Status::OK();
}

}  // namespace wbtrv32::internal
