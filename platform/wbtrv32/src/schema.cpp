/*
 * Recognises and opens data files, which are SQLite databases in one of three formats, and lays
 * out the tables of new ones. OpenDataFile goes from the raw header bytes to a read-only
 * connection with defensive settings, then to the version, the schema and the file's description,
 * and stops at the first failure. One table of statements serves both directions: CreateSchema
 * executes its texts and CheckSchema compares a file's schema with them. The version number is a
 * set of bits that selects the rows of that table and the columns that are read. The two chunk
 * decoders need no connection and work on the bytes alone.
 */
#include "schema.h"

#include <cstring>
#include <utility>
#include <vector>

#include "checksum.h"
#include "platform.h"

namespace wbtrv32::internal {
namespace {

// sqlite_schema rows of a data file, ordered by name; the create statements
// below must produce exactly these texts. A row belongs to the files whose
// format holds every part of `parts` and none of `without`: format 1 files
// hold neither the copies nor their primary key's index (which SQLite makes
// and names), and the tables of a file with checksums have a column for
// them.
struct SchemaRow {
  const char* type;
  const char* name;
  const char* table;
  const char* sql;  // nullptr: none (SQLite's own index)
  uint32_t parts;
  uint32_t without;

  // For version 7 the wbtrv32_copies row without a sum column has its part (7 & 2 is 2) but is
  // ruled out by `without` (7 & 4 is not 0); the row with the sum column is taken instead.
  bool In(uint32_t version) const { return (version & parts) == parts && (version & without) == 0; }
};
// The order by name matters, as CheckSchema walks this list and the file's rows side by side. For
// any one version at most one variant of a table may apply. A changed text makes existing files
// that hold the old one fail as Damaged. wbtrv32_order needs no index row: a WITHOUT ROWID table
// is its own primary key index.
constexpr SchemaRow kSchema[] = {
    {"index", "sqlite_autoindex_wbtrv32_copies_1", "wbtrv32_copies", nullptr, kFormatCopies, 0},
    {"table", "wbtrv32_copies", "wbtrv32_copies",
     "CREATE TABLE wbtrv32_copies(key_number INTEGER NOT NULL, chunk INTEGER NOT NULL, "
     "records BLOB NOT NULL, PRIMARY KEY(key_number, chunk))",
     kFormatCopies, kFormatChecksums},
    {"table", "wbtrv32_copies", "wbtrv32_copies",
     "CREATE TABLE wbtrv32_copies(key_number INTEGER NOT NULL, chunk INTEGER NOT NULL, "
     "records BLOB NOT NULL, sum INTEGER NOT NULL, PRIMARY KEY(key_number, chunk))",
     kFormatCopies | kFormatChecksums, 0},
    {"table", "wbtrv32_file", "wbtrv32_file",
     "CREATE TABLE wbtrv32_file(record_length INTEGER NOT NULL, record_count INTEGER NOT NULL)", kFormatOrders,
     kFormatChecksums},
    {"table", "wbtrv32_file", "wbtrv32_file",
     "CREATE TABLE wbtrv32_file(record_length INTEGER NOT NULL, record_count INTEGER NOT NULL, "
     "salt INTEGER NOT NULL, sum INTEGER NOT NULL)",
     kFormatOrders | kFormatChecksums, 0},
    {"table", "wbtrv32_keys", "wbtrv32_keys",
     "CREATE TABLE wbtrv32_keys(key_number INTEGER PRIMARY KEY, offset INTEGER NOT NULL, "
     "length INTEGER NOT NULL, duplicates INTEGER NOT NULL)",
     kFormatOrders, 0},
    {"table", "wbtrv32_order", "wbtrv32_order",
     "CREATE TABLE wbtrv32_order(key_number INTEGER NOT NULL, chunk INTEGER NOT NULL, "
     "seqs BLOB NOT NULL, PRIMARY KEY(key_number, chunk)) WITHOUT ROWID",
     kFormatOrders, kFormatChecksums},
    {"table", "wbtrv32_order", "wbtrv32_order",
     "CREATE TABLE wbtrv32_order(key_number INTEGER NOT NULL, chunk INTEGER NOT NULL, "
     "seqs BLOB NOT NULL, sum INTEGER NOT NULL, PRIMARY KEY(key_number, chunk)) WITHOUT ROWID",
     kFormatOrders | kFormatChecksums, 0},
    {"table", "wbtrv32_records", "wbtrv32_records",
     "CREATE TABLE wbtrv32_records(seq INTEGER PRIMARY KEY, data BLOB NOT NULL)", kFormatOrders, kFormatChecksums},
    {"table", "wbtrv32_records", "wbtrv32_records",
     "CREATE TABLE wbtrv32_records(seq INTEGER PRIMARY KEY, data BLOB NOT NULL, sum INTEGER NOT NULL)",
     kFormatOrders | kFormatChecksums, 0},
};

// BadVersion for a format this build cannot read.
Status CheckVersion(const std::string& path, uint32_t version) {
  // Compares whole numbers, not bits, so that a combination such as 5 (orders and checksums
  // without copies) is refused, as is any unknown higher bit.
  if (version == kFormatVersion1 || version == kFormatVersion3 || version == kFormatVersion7) return Status::OK();
  return Status::BadVersion(path + ": format version " + std::to_string(version));
}

// SQLite's header is big-endian; our order chunks hold little-endian numbers.
uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t LittleEndian32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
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
  // The 16 bytes compared are the 15 characters and the literal's terminating zero, which is part
  // of SQLite's mark.
  if (got < sizeof header || std::memcmp(header, "SQLite format 3", 16) != 0) {
    return Status::NotDataFile(path + ": not an SQLite database");
  }
  if (BigEndian32(header + 68) != kApplicationId) {
    return Status::NotDataFile(path + ": an SQLite database of another application");
  }
  // The header's write and read versions: 1 is the rollback journal, 2 is write-ahead logging,
  // where reading can need further files beside the database.
  if (header[18] != 1 || header[19] != 1) {
    return Status::NotDataFile(path + ": not in rollback-journal mode");
  }
  s = CheckVersion(path, BigEndian32(header + 60));
  if (!s.ok()) return s;
  // The field has 16 bits, too few for 65536, which SQLite stores as 1.
  uint32_t page_size = uint32_t{header[16]} << 8 | header[17];
  if (page_size == 1) page_size = 65536;
  uint64_t pages = BigEndian32(header + 28);
  // A power of two shares no bit with the number below it. 10 pages of 8192 bytes need at least
  // 81920 bytes; a longer file passes. The product is taken in 64 bits and cannot wrap.
  if (page_size < 512 || (page_size & (page_size - 1)) != 0 || pages == 0 || file_size < pages * page_size) {
    return Status::Damaged(path + ": truncated");
  }
  return Status::OK();
}

// Has to run before the first query on the file's tables, so that SQLite already distrusts the
// schema when it parses it. A limit of 0 makes ATTACH fail, a lock held elsewhere is waited for up
// to 1000 ms, and with mmap_size=0 pages come through read calls, not mapped memory.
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

// Steps through the file's rows with `row` at the next one expected for this version. An extra,
// altered or misplaced row fails inside the loop, a missing one there or at the end, when `row`
// has not reached the end of the list.
Status CheckSchema(sqlite3* db, uint32_t version) {
  Statement stmt;
  Status s = Prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name", &stmt);
  if (!s.ok()) return s;
  const SchemaRow* row = std::begin(kSchema);
  const auto skip_other_parts = [&] {
    while (row != std::end(kSchema) && !row->In(version)) ++row;
  };
  skip_other_parts();
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    auto text = [&](int col) {
      const unsigned char* t = sqlite3_column_text(stmt.get(), col);
      return std::string(t != nullptr ? reinterpret_cast<const char*>(t) : "");
    };
    // The type is asked because text() gives "" for both NULL and an empty string. At the end of
    // the list this is false, which keeps the next test from reading through `row`.
    const bool sql_as_expected =
        row != std::end(kSchema) &&
        (row->sql == nullptr ? sqlite3_column_type(stmt.get(), 3) == SQLITE_NULL : text(3) == row->sql);
    if (!sql_as_expected || text(0) != row->type || text(1) != row->name || text(2) != row->table) {
      return Status::Damaged("the schema is not a data file's: unexpected " + text(0) + " " + text(1));
    }
    ++row;
    skip_other_parts();
  }
  if (rc != SQLITE_DONE) return FromSqlite(db, rc, "reading the schema");
  if (row != std::end(kSchema)) return Status::Damaged("the schema is not a data file's: tables missing");
  return Status::OK();
}

Status ReadUserVersion(sqlite3* db, uint32_t* version) {
  Statement stmt;
  Status s = Prepare(db, "PRAGMA user_version", &stmt);
  if (!s.ok()) return s;
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) return FromSqlite(db, rc, "reading the format version");
  *version = static_cast<uint32_t>(sqlite3_column_int64(stmt.get(), 0));
  return Status::OK();
}

}  // namespace

// The file's description: its one wbtrv32_file row and its keys, checked
// against the description's checksum in a file that has checksums.
static Status ReadLayoutAndCount(sqlite3* db, FileFacts* facts) {
  // The caller must have set facts->format_version, which decides the columns to ask for. The
  // other fields are written only after every check has passed.
  const bool checksums = facts->checksums();
  Statement stmt;
  Status s = Prepare(db,
                     checksums ? "SELECT record_length, record_count, salt, sum FROM wbtrv32_file"
                               : "SELECT record_length, record_count FROM wbtrv32_file",
                     &stmt);
  if (!s.ok()) return s;
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) {
    return rc == SQLITE_DONE ? Status::Damaged("no record length") : FromSqlite(db, rc, "reading the layout");
  }
  int64_t length = sqlite3_column_int64(stmt.get(), 0);
  int64_t count = sqlite3_column_int64(stmt.get(), 1);
  const uint64_t salt = checksums ? static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 2)) : 0;
  const int64_t sum = checksums ? sqlite3_column_int64(stmt.get(), 3) : 0;
  // The second step must find no row, since the table holds exactly one. The length is narrowed to
  // 32 bits only after this range check.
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
      // A column declared INTEGER can still hold text or a blob, which sqlite3_column_int64 would
      // turn into a number, often a plausible 0.
      if (sqlite3_column_type(stmt.get(), i) != SQLITE_INTEGER) return Status::Damaged("invalid key definition");
      values[i] = sqlite3_column_int64(stmt.get(), i);
    }
    // Key numbers must run 0, 1, 2 without a gap: with rows 0 and 2, the second fails because one
    // key has been read.
    if (values[0] != static_cast<int64_t>(read.keys.size()) || read.keys.size() >= kMaxKeys ||
        values[1] < 0 || values[1] > kMaxRecordLength || values[2] < 0 || values[2] > kMaxKeyLength ||
        (values[3] != 0 && values[3] != 1)) {
      return Status::Damaged("invalid key definition");
    }
    read.keys.push_back(
        KeySpec{static_cast<uint32_t>(values[1]), static_cast<uint32_t>(values[2]), values[3] == 1});
  }
  if (rc != SQLITE_DONE) return FromSqlite(db, rc, "reading the keys");
  if (checksums && Checksums(salt).Description(read, static_cast<uint64_t>(count)) != sum) {
    return Status::Damaged("the file's description (record length, record count or keys) fails its checksum");
  }
  // A refused layout is reported as Damaged, because it came from the file and not from a caller's
  // request.
  s = ValidateSpec(read);
  if (!s.ok()) return Status::Damaged(s.message());
  facts->layout = std::move(read);
  facts->record_count = static_cast<uint64_t>(count);
  facts->salt = salt;
  return Status::OK();
}

// Each step runs only while `s` is OK, so the first failure is the one returned. It begins no
// transaction and undoes nothing itself.
Status CreateSchema(sqlite3* db, const FileSpec& layout) {
  std::string marks = "PRAGMA application_id=" + std::to_string(static_cast<int32_t>(kApplicationId)) +
                      "; PRAGMA user_version=" + std::to_string(kFormatVersion);
  Status s = Exec(db, marks.c_str());
  for (const SchemaRow& row : kSchema) {
    // The row without a text is skipped: SQLite makes that index along with the table's PRIMARY
    // KEY.
    if (s.ok() && row.sql != nullptr && row.In(kFormatVersion)) s = Exec(db, row.sql);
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

// A chunk of 1024 bytes has entries 0 to 255, and entry 255 lies at bytes 1020 to 1023. The number
// itself is not checked against the record count, as DecodeOrderChunk does.
bool ChunkEntry(const void* chunk, int bytes, int64_t index, uint32_t* seq) {
  if (chunk == nullptr || bytes % 4 != 0 || index < 0 || index >= bytes / 4) return false;
  *seq = LittleEndian32(static_cast<const unsigned char*>(chunk) + index * 4);
  return true;
}

bool DecodeOrderChunk(const void* chunk, int bytes, uint64_t expected, uint64_t record_count,
                      std::vector<uint32_t>* seqs) {
  // The size is compared before the vector grows, so `expected` cannot claim more memory than the
  // blob's own size. Three entries need exactly 12 bytes.
  if (chunk == nullptr || bytes < 0 || static_cast<uint64_t>(bytes) != expected * 4) return false;
  seqs->resize(expected);
  const auto* p = static_cast<const unsigned char*>(chunk);
  for (uint64_t i = 0; i < expected; ++i, p += 4) {
    const uint32_t seq = LittleEndian32(p);
    if (seq == 0 || seq > record_count) return false;
    (*seqs)[i] = seq;
  }
  return true;
}

Status OpenDataFile(const std::string& path, Db* db, FileFacts* facts) {
  Status s = CheckFileHeader(path);
  if (!s.ok()) return s;
  // Must come before the open: on Windows it replaces the call with which SQLite opens files.
  PrepareSqlite();
  sqlite3* raw = nullptr;
  // A DataFile is used from one thread at a time (BTRCALL's calls hold the
  // handle table's lock): the connection needs no mutex of its own.
  int rc = sqlite3_open_v2(SqliteFileName(path).c_str(), &raw,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  // Takes ownership before `rc` is looked at, since a failed open can still leave a connection
  // that has to be closed and that holds the error text.
  Db opened(raw);
  if (rc != SQLITE_OK) return FromSqlite(raw, rc, "opening " + path);
  s = ApplyDefensiveSettings(raw);
  // The header was read before SQLite took its lock; the version it holds
  // now is the one that counts.
  uint32_t version = 0;
  if (s.ok()) s = ReadUserVersion(raw, &version);
  if (s.ok()) s = CheckVersion(path, version);
  if (s.ok()) s = CheckSchema(raw, version);
  FileFacts read;
  read.format_version = version;
  if (s.ok()) s = ReadLayoutAndCount(raw, &read);
  // Until here *db and *facts are untouched; on a failure `opened` closes the connection.
  if (!s.ok()) return s;
  *db = std::move(opened);
  *facts = std::move(read);
  return Status::OK();
}

}  // namespace wbtrv32::internal
