// Fixtures for the record manager's tests: a fresh temporary directory and
// small data files built with the core.
#ifndef WBTRV32_TESTS_TEST_FILES_H_
#define WBTRV32_TESTS_TEST_FILES_H_

#include <optional>
#include <string>
#include <vector>

#include "temp_files.h"
#include "wbtrv32/file_layout.h"

namespace wbtrv32::test {

using btrv_test::ListDir;
using btrv_test::ReadBytes;
using btrv_test::TempDir;
using btrv_test::WriteBytes;

// Sets (or, for a null value, unsets) an environment variable for the life
// of the object and then puts back what was there, so a test that stops
// early at a failed ASSERT leaves the environment to the next test as it
// found it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The shape of the fixture files: 80-byte records, key 0 the 4-byte number
// at byte 0 (no duplicates), key 1 the 8-byte code at byte 4 (duplicates).
FileSpec FixtureSpec();

// A record of FixtureSpec: number, code and text, padded with spaces.
std::string FixtureRecord(int number, const std::string& code, const std::string& text);

// Records whose key 1 order differs from their load order, with runs of
// equal codes: numbers 1..7 with codes B, A, C, A, B, A, D (padded).
std::vector<std::string> FixtureRecords();

// The records of tests/wbtrv32/data/format1-600.btr, a file written in format
// 1 (data/README.md): numbers 1..600, codes cycling C, D, A, A, B, text
// "text of record N".
std::vector<std::string> Format1Records();

// `records` in the order of key `key_number` of `layout`: key bytes
// ascending, equal values in load order.
std::vector<std::string> InKeyOrder(const FileSpec& layout, size_t key_number, std::vector<std::string> records);

// Creates `path` with `layout` and loads `records` into it; fails the current
// test on error.
void MakeDataFile(const std::string& path, const FileSpec& layout, const std::vector<std::string>& records);

// Runs `sql` on the data file at `path` through a plain SQLite connection, as
// a damaged or forged file would come; fails the current test if it does not
// run (check with ASSERT_NO_FATAL_FAILURE where the test cannot go on).
void Tamper(const std::string& path, const std::string& sql);

// Flips bit `bit` of byte `byte` (from 0) of the BLOB in `column` of the one
// row of `table` that `where` selects, through a plain SQLite connection, as
// a damaged disk would: the row's other columns, its checksum among them,
// stay as they were. Fails the current test if there is no such byte.
void FlipBit(const std::string& path, const std::string& table, const std::string& column, const std::string& where,
             int byte, int bit = 0);

// Turns a data file written by this library into one of format 3, as loads
// wrote them before the checksums: the checksum columns dropped (SQLite
// leaves each table's text as format 3 wrote it) and the version set to 3.
void DropChecksums(const std::string& path);


}  // namespace wbtrv32::test

#endif  // WBTRV32_TESTS_TEST_FILES_H_
