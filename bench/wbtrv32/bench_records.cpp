/*
 * Generates a repeatable stream of records and keeps files built from it in one cache directory,
 * so that later runs can reuse them. RecordSource feeds both the bulk-loaded data file and the
 * bare SQLite peers, so they hold the same bytes. BenchFile and PeerDatabase first test what the
 * cache holds and rebuild on a mismatch; VacuumedBenchFile derives its copy from BenchFile's
 * result, so that file is settled first. Apart from BuildDataFile, which reports through its
 * return value, a build that fails ends the process through Fail.
 */
#include "bench_records.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>

#include "wbtrv32/bulk_loader.h"
#include "wbtrv32/data_file.h"

namespace wbtrv32_bench {
namespace {

// Sorts before every other code, because those start with 'C'. bench_wbtrv32.cpp compares against
// the same literal to notice when a read leaves the run, so the two must change together.
constexpr char kLowestCode[] = "AAAAAAAAAAAA";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// PRAGMA user_version of a database, or -1.
long UserVersion(const std::string& path) {
  sqlite3* db = nullptr;
  long version = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      version = sqlite3_column_int(stmt, 0);
    }
    // Finalizing a null statement is a no-op, so this also holds when the prepare failed.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return version;
}

// The format version this library writes, read from an empty file it made.
long LibraryFormatVersion() {
  // The static makes the probe file once per process; later calls return the remembered number.
  static const long version = [] {
    const std::string path = BenchDir() + "/format-probe.btr";
    wbtrv32::Status s = wbtrv32::CreateDataFile(path, BenchSpec(), wbtrv32::IfExists::kOverwrite);
    if (!s.ok()) Fail("cannot create " + path + ": " + s.ToString());
    return UserVersion(path);
  }();
  return version;
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The text belongs to SQLite, so it is copied before it is freed.
    const std::string message = error != nullptr ? error : "?";
    sqlite3_free(error);
    Fail(std::string(sql) + ": " + message);
  }
}

// The highest rowid of table r, or -1.
long long PeerRows(const std::string& path) {
  sqlite3* db = nullptr;
  long long rows = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    // Rows are inserted without deletions, so the highest rowid is also their count. An empty
    // table still yields one row holding NULL, which reads as 0, not -1.
    if (sqlite3_prepare_v2(db, "SELECT max(rowid) FROM r", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      rows = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return rows;
}

}  // namespace

// Next writes its fields at these offsets, and RecordsInKeyOrder and WriteFormat1 repeat them as
// literals, so a change here has to be made there too.
wbtrv32::FileSpec BenchSpec() { return {kRecordLength, {{0, 8, false}, {8, 12, true}}}; }

void RecordSource::Next(char* record) {
  const uint64_t i = number_++;
  // Advances for every record, including those that get the lowest code, so a record's filler
  // depends only on its number. The arithmetic wraps at 32 bits.
  random_ = random_ * 1103515245u + 12345u;
  char text[32];
  // The remainder keeps the text at eight digits: record 5 gives "00000005". Numbers would repeat
  // from record 100,000,000 on, and key 0 allows no duplicates.
  std::snprintf(text, sizeof text, "%08llu", static_cast<unsigned long long>(i % 100000000));
  std::memcpy(record, text, 8);
  // Picks records 0, 5, 10 and so on up to 999,995, whose i / 5 is 199,999. A file of 1,000
  // records gets 200 of them.
  if (i % 5 == 0 && i / 5 < kRunLength) {
    std::memcpy(record + 8, kLowestCode, 12);
  } else {
    // 'C' and eleven digits fill the 12 bytes exactly. The shift drops the generator's lowest
    // bits, which repeat with short periods.
    std::snprintf(text, sizeof text, "C%011u", (random_ >> 8) % 50000);
    std::memcpy(record + 8, text, 12);
  }
  for (uint32_t j = 20; j < kRecordLength; ++j) record[j] = static_cast<char>('a' + (random_ >> (j % 24)) % 26);
}

std::string BenchDir() {
  const char* dir = std::getenv("WBTRV32_BENCH_DIR");
  std::string path;
  if (dir != nullptr && *dir != '\0') {
    path = dir;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wbtrv32-bench";
  }
  // An existing directory makes this call fail harmlessly. Only the last path component is
  // created, so its parent must exist.
  mkdir(path.c_str(), 0755);
  return path;
}

bool BuildDataFile(const std::string& path, uint64_t records, std::string* error) {
  wbtrv32::Status s = wbtrv32::CreateDataFile(path, BenchSpec(), wbtrv32::IfExists::kOverwrite);
  std::unique_ptr<wbtrv32::BulkLoader> loader;
  if (s.ok()) s = wbtrv32::BulkLoader::Begin(path, &loader);
  RecordSource source;
  std::string record(kRecordLength, ' ');
  // Each step runs only while the status is good, so the first failure is the one reported and the
  // loader is not touched unless Begin succeeded.
  for (uint64_t i = 0; s.ok() && i < records; ++i) {
    source.Next(&record[0]);
    s = loader->Add(record);
  }
  if (s.ok()) s = loader->Commit();
  if (!s.ok()) *error = s.ToString();
  return s.ok();
}

std::string BenchFile(uint64_t records) {
  const std::string path = BenchDir() + "/records-" + std::to_string(records) + ".btr";
  {
    // The block closes the cached file before a rebuild, since BuildDataFile needs the path not to
    // be open.
    std::unique_ptr<wbtrv32::DataFile> cached;
    if (wbtrv32::DataFile::Open(path, &cached).ok() && cached->layout() == BenchSpec() &&
        cached->record_count() == records && UserVersion(path) == LibraryFormatVersion()) {
      return path;
    }
  }
  std::fprintf(stderr, "building %s\n", path.c_str());
  std::string error;
  if (!BuildDataFile(path, records, &error)) Fail("cannot build " + path + ": " + error);
  return path;
}

std::string VacuumedBenchFile(uint64_t records, bool checksums) {
  const std::string source = BenchFile(records);
  // The version becomes part of the file name, so copies in different formats do not displace each
  // other.
  const long version = checksums ? LibraryFormatVersion() : 3;
  const std::string path =
      BenchDir() + "/records-" + std::to_string(records) + "-vacuumed-format" + std::to_string(version) + ".btr";
  {
    std::unique_ptr<wbtrv32::DataFile> cached;
    std::error_code error;
    // A missing copy gets the minimum time, which counts as older than the source and leads to a
    // build.
    const bool newer = std::filesystem::last_write_time(path, error) >= std::filesystem::last_write_time(source, error);
    if (!error && newer && wbtrv32::DataFile::Open(path, &cached).ok() && cached->layout() == BenchSpec() &&
        cached->record_count() == records && cached->format_version() == static_cast<uint32_t>(version)) {
      return path;
    }
  }
  std::fprintf(stderr, "building %s\n", path.c_str());
  // The work happens on a side file that is renamed only when finished, so an interrupted build
  // does not leave a half-converted file under the final name.
  const std::string temp = path + ".part";
  std::error_code error;
  std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, error);
  if (error) Fail("cannot copy " + source + " to " + temp + ": " + error.message());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Fail("cannot open " + temp);
  if (!checksums) {
    // SQLite removes each column's text from its table's statement, which
    // leaves the statements of format 3.
    Exec(db,
         "ALTER TABLE wbtrv32_records DROP COLUMN sum; ALTER TABLE wbtrv32_order DROP COLUMN sum;"
         " ALTER TABLE wbtrv32_copies DROP COLUMN sum; ALTER TABLE wbtrv32_file DROP COLUMN salt;"
         " ALTER TABLE wbtrv32_file DROP COLUMN sum; PRAGMA user_version=3");
  }
  // Runs after the columns are dropped, so that the pages are laid out for the final content.
  // VACUUM cannot run inside a transaction, and none is open here.
  Exec(db, "VACUUM");
  sqlite3_close(db);
  if (std::rename(temp.c_str(), path.c_str()) != 0) Fail("cannot rename " + temp + " to " + path);
  std::unique_ptr<wbtrv32::DataFile> made;
  wbtrv32::Status s = wbtrv32::DataFile::Open(path, &made);
  // The status is tested first because `made` may only be used after a successful open.
  if (!s.ok() || made->format_version() != static_cast<uint32_t>(version) || made->record_count() != records) {
    Fail(path + " is no format " + std::to_string(version) + " file of " + std::to_string(records) +
         " records: " + s.ToString());
  }
  return path;
}

std::string RecordsInKeyOrder(uint64_t records) {
  std::string all(records * kRecordLength, ' ');
  RecordSource source;
  for (uint64_t i = 0; i < records; ++i) source.Next(&all[i * kRecordLength]);
  // Sorts record numbers instead of moving 120-byte records about; the records are copied once,
  // after the sort.
  std::vector<uint32_t> order(records);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return std::memcmp(&all[a * kRecordLength + 8], &all[b * kRecordLength + 8], 12) < 0;
  });
  std::string sorted;
  sorted.reserve(all.size());
  for (uint32_t i : order) sorted.append(all, i * kRecordLength, kRecordLength);
  return sorted;
}

std::string PeerDatabase(uint64_t records, bool key_order) {
  const std::string path = BenchDir() + "/peer-" + std::to_string(records) + (key_order ? "-key1" : "-load") + ".db";
  if (PeerRows(path) == static_cast<long long>(records)) return path;
  std::fprintf(stderr, "building %s\n", path.c_str());
  // A leftover database would already have table r, and CREATE TABLE would fail.
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("cannot create " + path);
  // The page size has to be set before the first table is written. The transaction opened here
  // stays open until the COMMIT after the last insert.
  Exec(db,
       "PRAGMA page_size=8192; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
       " CREATE TABLE r(rec BLOB NOT NULL)");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO r(rec) VALUES(?)", -1, &insert, nullptr) != SQLITE_OK) {
    Fail(sqlite3_errmsg(db));
  }
  const std::string sorted = key_order ? RecordsInKeyOrder(records) : std::string();
  RecordSource source;
  char record[kRecordLength];
  for (uint64_t i = 0; i < records; ++i) {
    const char* bytes = record;
    if (key_order) {
      bytes = &sorted[i * kRecordLength];
    } else {
      source.Next(record);
    }
    // SQLITE_STATIC makes SQLite use the bytes in place, so they must stay unchanged until the
    // step is done; `record` is refilled only after that.
    sqlite3_bind_blob(insert, 1, bytes, kRecordLength, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  // sqlite3_close refuses to close a connection that still has an unfinalized statement.
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  return path;
}

}  // namespace wbtrv32_bench
