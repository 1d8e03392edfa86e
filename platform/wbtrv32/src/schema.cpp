#include "schema.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform.h"

namespace wbtrv32::internal {
namespace {

// sqlite_schema rows of a data file, ordered by name; the create statements
// below must produce exactly these texts.
struct SchemaRow {
  const char* name;
  const char* sql;
};
constexpr SchemaRow kSchema[] = {
    {"wbtrv32_file",
     "CREATE TABLE wbtrv32_file(record_length INTEGER NOT NULL, record_count INTEGER NOT NULL)"},
    {"wbtrv32_keys",
     "CREATE TABLE wbtrv32_keys(key_number INTEGER PRIMARY KEY, offset INTEGER NOT NULL, "
     "length INTEGER NOT NULL, duplicates INTEGER NOT NULL)"},
    {"wbtrv32_order",
     "CREATE TABLE wbtrv32_order(key_number INTEGER NOT NULL, chunk INTEGER NOT NULL, "
     "seqs BLOB NOT NULL, PRIMARY KEY(key_number, chunk)) WITHOUT ROWID"},
    {"wbtrv32_records", "CREATE TABLE wbtrv32_records(seq INTEGER PRIMARY KEY, data BLOB NOT NULL)"},
};

uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Looks at the file itself before SQLite does, so that a FIFO, a device, a
// text file or another database is refused without SQLite touching it.
Status CheckFileHeader(const std::string& path) {
  unsigned char header[100];
  size_t got = 0;
  uint64_t file_size = 0;
  Status s = ReadFileStart(path, header, sizeof header, &got, &file_size);
  if (!s.ok()) return s;
  if (got == 0) return Status::NotDataFile(path + ": empty file");
  if (got < sizeof header || std::memcmp(header, "SQLite format 3", 16) != 0) {
    return Status::NotDataFile(path + ": not an SQLite database");
  }
  if (BigEndian32(header + 68) != kApplicationId) {
    return Status::NotDataFile(path + ": an SQLite database of another application");
  }
  if (header[18] != 1 || header[19] != 1) {
    return Status::NotDataFile(path + ": not in rollback-journal mode");
  }
  if (BigEndian32(header + 60) != kFormatVersion) {
    return Status::BadVersion(path + ": format version " + std::to_string(BigEndian32(header + 60)));
  }
  uint32_t page_size = uint32_t{header[16]} << 8 | header[17];
  if (page_size == 1) page_size = 65536;
  uint64_t pages = BigEndian32(header + 28);
  if (page_size < 512 || (page_size & (page_size - 1)) != 0 || pages == 0 || file_size < pages * page_size) {
    return Status::Damaged(path + ": truncated");
  }
  return Status::OK();
}

Status ApplyDefensiveSettings(sqlite3* db) {
  const std::pair<int, int> configs[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1},    {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
      {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0}, {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
  };
  for (const auto& [op, value] : configs) {
    int rc = sqlite3_db_config(db, op, value, nullptr);
    if (rc != SQLITE_OK) return FromSqlite(db, rc, "applying defensive settings");
  }
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_busy_timeout(db, 1000);
  // The shared lock, once taken, is kept until close: no lock and unlock
  // system calls on every read. Readers still share the file; our writers
  // replace it by rename and never wait for it.
  return Exec(db,
              "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0; PRAGMA query_only=ON;"
              " PRAGMA locking_mode=EXCLUSIVE");
}

Status CheckSchema(sqlite3* db) {
  Statement stmt;
  Status s = Prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name", &stmt);
  if (!s.ok()) return s;
  size_t row = 0;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    auto text = [&](int col) {
      const unsigned char* t = sqlite3_column_text(stmt.get(), col);
      return std::string(t != nullptr ? reinterpret_cast<const char*>(t) : "");
    };
    if (row >= std::size(kSchema) || text(0) != "table" || text(1) != kSchema[row].name ||
        text(2) != kSchema[row].name || text(3) != kSchema[row].sql) {
      return Status::Damaged("the schema is not a data file's: unexpected " + text(0) + " " + text(1));
    }
    ++row;
  }
  if (rc != SQLITE_DONE) return FromSqlite(db, rc, "reading the schema");
  if (row != std::size(kSchema)) return Status::Damaged("the schema is not a data file's: tables missing");
  return Status::OK();
}

}  // namespace

static Status ReadLayoutAndCount(sqlite3* db, FileSpec* layout, uint64_t* record_count) {
  Statement stmt;
  Status s = Prepare(db, "SELECT record_length, record_count FROM wbtrv32_file", &stmt);
  if (!s.ok()) return s;
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) {
    return rc == SQLITE_DONE ? Status::Damaged("no record length") : FromSqlite(db, rc, "reading the layout");
  }
  int64_t length = sqlite3_column_int64(stmt.get(), 0);
  int64_t count = sqlite3_column_int64(stmt.get(), 1);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE || length < 0 || length > kMaxRecordLength || count < 0) {
    return Status::Damaged("invalid file description");
  }
  FileSpec read;
  read.record_length = static_cast<uint32_t>(length);
  s = Prepare(db, "SELECT key_number, offset, length, duplicates FROM wbtrv32_keys ORDER BY key_number", &stmt);
  if (!s.ok()) return s;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    int64_t values[4];
    for (int i = 0; i < 4; ++i) {
      if (sqlite3_column_type(stmt.get(), i) != SQLITE_INTEGER) return Status::Damaged("invalid key definition");
      values[i] = sqlite3_column_int64(stmt.get(), i);
    }
    if (values[0] != static_cast<int64_t>(read.keys.size()) || read.keys.size() >= kMaxKeys ||
        values[1] < 0 || values[1] > kMaxRecordLength || values[2] < 0 || values[2] > kMaxKeyLength ||
        (values[3] != 0 && values[3] != 1)) {
      return Status::Damaged("invalid key definition");
    }
    read.keys.push_back(
        KeySpec{static_cast<uint32_t>(values[1]), static_cast<uint32_t>(values[2]), values[3] == 1});
  }
  if (rc != SQLITE_DONE) return FromSqlite(db, rc, "reading the keys");
  s = ValidateSpec(read);
  if (!s.ok()) return Status::Damaged(s.message());
  *layout = std::move(read);
  *record_count = static_cast<uint64_t>(count);
  return Status::OK();
}

namespace {

void EntryFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) {
    sqlite3_result_error(ctx, "wbtrv32_entry: chunk is not a BLOB", -1);
    return;
  }
  const void* chunk = sqlite3_value_blob(argv[0]);
  int bytes = sqlite3_value_bytes(argv[0]);
  if (bytes % 4 != 0) {
    sqlite3_result_error(ctx, "wbtrv32_entry: malformed chunk", -1);
    return;
  }
  uint32_t seq;
  if (ChunkEntry(chunk, bytes, sqlite3_value_int64(argv[1]), &seq)) sqlite3_result_int64(ctx, seq);
}

}  // namespace

Status CreateSchema(sqlite3* db, const FileSpec& layout) {
  std::string marks = "PRAGMA application_id=" + std::to_string(static_cast<int32_t>(kApplicationId)) +
                      "; PRAGMA user_version=" + std::to_string(kFormatVersion);
  Status s = Exec(db, marks.c_str());
  for (const SchemaRow& row : kSchema) {
    if (s.ok()) s = Exec(db, row.sql);
  }
  Statement stmt;
  if (s.ok()) s = Prepare(db, "INSERT INTO wbtrv32_keys VALUES(?, ?, ?, ?)", &stmt);
  for (size_t i = 0; s.ok() && i < layout.keys.size(); ++i) {
    sqlite3_bind_int64(stmt.get(), 1, static_cast<int64_t>(i));
    sqlite3_bind_int64(stmt.get(), 2, layout.keys[i].offset);
    sqlite3_bind_int64(stmt.get(), 3, layout.keys[i].length);
    sqlite3_bind_int64(stmt.get(), 4, layout.keys[i].duplicates ? 1 : 0);
    int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE) s = FromSqlite(db, rc, "writing the keys");
    sqlite3_reset(stmt.get());
  }
  return s;
}

bool ChunkEntry(const void* chunk, int bytes, int64_t index, uint32_t* seq) {
  if (chunk == nullptr || bytes % 4 != 0 || index < 0 || index >= bytes / 4) return false;
  const auto* p = static_cast<const unsigned char*>(chunk) + index * 4;
  *seq = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  return true;
}

Status RegisterFunctions(sqlite3* db) {
  int rc = sqlite3_create_function_v2(db, "wbtrv32_entry", 2,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                      EntryFunction, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return FromSqlite(db, rc, "registering functions");
  return Status::OK();
}

Status OpenDataFile(const std::string& path, Db* db, FileSpec* layout, uint64_t* record_count) {
  Status s = CheckFileHeader(path);
  if (!s.ok()) return s;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(SqliteFileName(path).c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
  Db opened(raw);
  if (rc != SQLITE_OK) return FromSqlite(raw, rc, "opening " + path);
  s = ApplyDefensiveSettings(raw);
  if (s.ok()) s = RegisterFunctions(raw);
  if (s.ok()) s = CheckSchema(raw);
  if (s.ok()) s = ReadLayoutAndCount(raw, layout, record_count);
  if (!s.ok()) return s;
  *db = std::move(opened);
  return Status::OK();
}

}  // namespace wbtrv32::internal
