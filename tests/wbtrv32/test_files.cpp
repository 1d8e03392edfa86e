/*
 * Builds small data files with known contents and then damages them in controlled ways.
 * FixtureRecord makes fixed-width strings that the keys of FixtureSpec slice by offset;
 * MakeDataFile loads such records through BulkLoader, and InKeyOrder works out the order of one
 * key. Tamper and FlipBit change the finished file through an SQLite connection of their own, past
 * the library's code. A failed ASSERT in these helpers leaves only the helper, so a caller that
 * cannot go on must check for it.
 */
#include "test_files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "wbtrv32/bulk_loader.h"
#include "wbtrv32/data_file.h"

namespace wbtrv32::test {

// The old value is copied before the change, since getenv's pointer may not outlive setenv. An
// old_ without a value means the variable was unset, which is kept apart from one set to an empty
// string.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

FileSpec FixtureSpec() { return FileSpec{80, {KeySpec{0, 4, false}, KeySpec{4, 8, true}}}; }

std::string FixtureRecord(int number, const std::string& code, const std::string& text) {
  std::string record(80, ' ');
  std::string digits = std::to_string(number);
  // Leading zeros make byte order agree with number order: 7 becomes 0007, which sorts before
  // 0010.
  digits.insert(0, 4 - std::min<size_t>(4, digits.size()), '0');
  record.replace(0, 4, digits);
  // As many bytes go in as come out, so the record stays 80 bytes long: a short code keeps its
  // trailing spaces, a code over 8 bytes is cut.
  record.replace(4, std::min<size_t>(8, code.size()), code.substr(0, 8));
  record.replace(20, std::min<size_t>(60, text.size()), text.substr(0, 60));
  return record;
}

std::vector<std::string> FixtureRecords() {
  const char* codes[] = {"B", "A", "C", "A", "B", "A", "D"};
  std::vector<std::string> records;
  for (int i = 0; i < 7; ++i) records.push_back(FixtureRecord(i + 1, codes[i], "text of record " + std::to_string(i + 1)));
  return records;
}

std::vector<std::string> Format1Records() {
  const char* codes[] = {"B", "A", "C", "A", "D"};
  std::vector<std::string> records;
  for (int i = 1; i <= 600; ++i) {
    // i = 1 gives 7 % 5 = 2, code C; i = 2 gives 14 % 5 = 4, code D.
    records.push_back(FixtureRecord(i, codes[(i * 7) % 5], "text of record " + std::to_string(i)));
  }
  return records;
}

std::vector<std::string> InKeyOrder(const FileSpec& layout, size_t key_number, std::vector<std::string> records) {
  // The sort must be stable to keep equal keys in load order: FixtureRecords by key 1 gives
  // numbers 2, 4, 6, 1, 5, 3, 7.
  std::stable_sort(records.begin(), records.end(), [&](const std::string& a, const std::string& b) {
    return KeyOf(layout, key_number, a) < KeyOf(layout, key_number, b);
  });
  return records;
}

void MakeDataFile(const std::string& path, const FileSpec& layout, const std::vector<std::string>& records) {
  Status s = CreateDataFile(path, layout, IfExists::kOverwrite);
  ASSERT_TRUE(s.ok()) << s.ToString();
  std::unique_ptr<BulkLoader> loader;
  s = BulkLoader::Begin(path, &loader);
  ASSERT_TRUE(s.ok()) << s.ToString();
  for (const std::string& record : records) {
    s = loader->Add(record);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }
  s = loader->Commit();
  ASSERT_TRUE(s.ok()) << s.ToString();
}

void Tamper(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied before SQLite's buffer is freed, and the check waits until after the
  // close because a failed ASSERT returns at once.
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

void FlipBit(const std::string& path, const std::string& table, const std::string& column, const std::string& where,
             int byte, int bit) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
  const std::string select = "SELECT rowid, " + column + " FROM " + table + " WHERE " + where;
  sqlite3_stmt* stmt = nullptr;
  // WITHOUT ROWID tables have none: their key identifies the row.
  const bool rowid = sqlite3_prepare_v2(db, select.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
  if (!rowid) {
    // The constant 0 takes the rowid's place so that the blob is still result column 1.
    ASSERT_EQ(sqlite3_prepare_v2(db, ("SELECT 0, " + column + " FROM " + table + " WHERE " + where).c_str(), -1, &stmt,
                                 nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
  }
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW) << select;
  const int64_t id = sqlite3_column_int64(stmt, 0);
  // Copied before the next step, which invalidates the blob pointer.
  std::string blob(static_cast<const char*>(sqlite3_column_blob(stmt, 1)),
                   static_cast<size_t>(sqlite3_column_bytes(stmt, 1)));
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << select << ": more than one row";
  sqlite3_finalize(stmt);
  // A negative byte turns into a huge size_t and fails here too.
  ASSERT_LT(static_cast<size_t>(byte), blob.size()) << select;
  blob[static_cast<size_t>(byte)] = static_cast<char>(blob[static_cast<size_t>(byte)] ^ (1 << bit));
  const std::string update = "UPDATE " + table + " SET " + column + " = ?1 WHERE " +
                             (rowid ? "rowid = " + std::to_string(id) : where);
  ASSERT_EQ(sqlite3_prepare_v2(db, update.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_bind_blob(stmt, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << update;
  sqlite3_finalize(stmt);
  EXPECT_EQ(sqlite3_changes(db), 1) << update;
}

void DropChecksums(const std::string& path) {
  // sqlite3_exec stops at the first error, so the version changes only once every column has been
  // dropped.
  Tamper(path,
         "ALTER TABLE wbtrv32_records DROP COLUMN sum; ALTER TABLE wbtrv32_order DROP COLUMN sum;"
         " ALTER TABLE wbtrv32_copies DROP COLUMN sum; ALTER TABLE wbtrv32_file DROP COLUMN salt;"
         " ALTER TABLE wbtrv32_file DROP COLUMN sum; PRAGMA user_version=3");
}

}  // namespace wbtrv32::test
