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
  digits.insert(0, 4 - std::min<size_t>(4, digits.size()), '0');
  record.replace(0, 4, digits);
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
    records.push_back(FixtureRecord(i, codes[(i * 7) % 5], "text of record " + std::to_string(i)));
  }
  return records;
}

std::vector<std::string> InKeyOrder(const FileSpec& layout, size_t key_number, std::vector<std::string> records) {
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
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

}  // namespace wbtrv32::test
