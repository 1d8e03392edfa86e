// What the record manager's benchmarks share: the records of the benchmark
// file, the place its files are kept, the file itself (built once through
// the bulk loader and kept), and its peers, the same records in a bare
// SQLite table.
#ifndef BTRVTEST_BENCH_WBTRV32_BENCH_RECORDS_H_
#define BTRVTEST_BENCH_WBTRV32_BENCH_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "wbtrv32/file_layout.h"

namespace wbtrv32_bench {

constexpr uint32_t kRecordLength = 120;
constexpr uint64_t kRunLength = 200000;  // records sharing the lowest key 1 value

// Key 0: bytes 0-7, the record's number in load order (unique, so key 0's
// order is the load order). Key 1: bytes 8-19, a code with duplicates, not in
// load order; every fifth of the first 1,000,000 records has the lowest
// code, so key 1's order starts with a run of 200,000 equal keys scattered
// through the load order.
wbtrv32::FileSpec BenchSpec();

// The records in load order, from a fixed seed: the same file on every run.
// Printable ASCII only, so that the sqlite3 shell prints them as they are.
class RecordSource {
 public:
  // Writes record `next_number()` (from 0) into `record` (kRecordLength bytes).
  void Next(char* record);
  uint64_t next_number() const { return number_; }

 private:
  uint64_t number_ = 0;
  uint32_t random_ = 12345;
};

// ${WBTRV32_BENCH_DIR:-${TMPDIR:-/tmp}/wbtrv32-bench}, created if missing.
std::string BenchDir();

// The data file of `records` records, built through CreateDataFile and the
// bulk loader unless a sound one of this shape is kept in BenchDir(). Exits
// the program if it cannot be built.
std::string BenchFile(uint64_t records);

// The benchmark file as SQLite's VACUUM lays it out, with its checksums
// (format 7) or without them (format 3, the format before checksums: the
// checksum columns dropped and the version set to 3). Read by the same
// library, the two differ only in the checksums, where a loaded file and a
// vacuumed one differ in where their pages lie too. Kept in BenchDir() like
// BenchFile, and made again when older than it.
std::string VacuumedBenchFile(uint64_t records, bool checksums);

// Builds the data file of `records` records at `path` (which must not be
// open); false with *error set on failure.
bool BuildDataFile(const std::string& path, uint64_t records, std::string* error);

// A bare SQLite database holding the same records in one table,
// `CREATE TABLE r(rec BLOB NOT NULL)`, page size 8192, rowid 1, 2, ... in
// load order (`key_order` false) or in key 1's order (true). Kept in
// BenchDir() like BenchFile.
std::string PeerDatabase(uint64_t records, bool key_order);

// The records of RecordSource in the order of key 1 (stable: equal codes in
// load order), as one string of records.size() * kRecordLength bytes.
std::string RecordsInKeyOrder(uint64_t records);

}  // namespace wbtrv32_bench

#endif  // BTRVTEST_BENCH_WBTRV32_BENCH_RECORDS_H_
