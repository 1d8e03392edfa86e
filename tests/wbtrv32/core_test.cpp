// The core: specs, creating, loading, reading and checking files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_files.h"
#include "wbtrv32/bulk_loader.h"
#include "wbtrv32/data_file.h"
#include "wbtrv32/status.h"

namespace wbtrv32 {
namespace {

using test::FixtureRecord;
using test::FixtureRecords;
using test::FixtureSpec;
using test::FlipBit;
using test::Tamper;

TEST(FileSpecTest, RefusesSpecsThatCannotMakeAFile) {
  struct Case {
    const char* name;
    FileSpec layout;
  };
  const Case cases[] = {
      {"no record length", {0, {{0, 1, false}}}},
      {"record too long", {kMaxRecordLength + 1, {{0, 1, false}}}},
      {"no keys", {10, {}}},
      {"empty key", {10, {{0, 0, false}}}},
      {"key past the end", {10, {{0, 4, false}, {8, 3, true}}}},
      {"key offset overflows", {10, {{0xffffffffu, 2, false}}}},
      {"key too long", {1000, {{0, kMaxKeyLength + 1, false}}}},
      {"too many keys", {10, std::vector<KeySpec>(kMaxKeys + 1, KeySpec{0, 1, true})}},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateSpec(c.layout).code(), Status::Code::kBadSpec) << c.name;
  EXPECT_TRUE(ValidateSpec(FixtureSpec()).ok());
  EXPECT_TRUE(ValidateSpec({10, {{9, 1, false}}}).ok());
}

class DataFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<DataFile> OpenOrFail(const std::string& path) {
    std::unique_ptr<DataFile> file;
    Status s = DataFile::Open(path, &file);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return file;
  }

  // Every record in the order of `key`, read with ReadAt position by
  // position, then checked against Scan; the failing status if a read fails.
  std::vector<std::string> Read(DataFile* file, int key, Status* status) {
    std::vector<std::string> records;
    RecordView view;
    uint64_t position = 1;
    while ((*status = file->ReadAt(key, position, &view)).ok()) {
      EXPECT_EQ(view.position, position);
      EXPECT_EQ(view.key, KeyOf(file->layout(), static_cast<size_t>(key), view.data));
      records.emplace_back(view.data);
      ++position;
    }
    if (!status->IsEndOfFile()) return records;
    *status = Status::OK();
    std::vector<std::string> scanned;
    EXPECT_TRUE(file->Scan(key,
                           [&](const Record& r) {
                             scanned.push_back(r.data);
                             return Status::OK();
                           })
                    .ok());
    EXPECT_TRUE(scanned == records) << "Scan differs from ReadAt on key " << key;
    return records;
  }

  // The numbers (bytes 0-3) of the records in the order of `key`, as Read
  // gives them; every record reads.
  std::vector<std::string> Order(DataFile* file, int key) {
    Status s;
    std::vector<std::string> numbers;
    for (const std::string& record : Read(file, key, &s)) numbers.push_back(record.substr(0, 4));
    EXPECT_TRUE(s.ok()) << s.ToString();
    return numbers;
  }

  test::TempDir dir_;
};

TEST_F(DataFileTest, ReadsInKeyOrderWithDuplicatesInLoadOrder) {
  const std::string path = dir_.File("f.btr");
  test::MakeDataFile(path, FixtureSpec(), FixtureRecords());
  auto file = OpenOrFail(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->layout(), FixtureSpec());
  EXPECT_EQ(file->record_count(), 7u);
  EXPECT_EQ(Order(file.get(), 0), (std::vector<std::string>{"0001", "0002", "0003", "0004", "0005", "0006", "0007"}));
  EXPECT_EQ(Order(file.get(), 1), (std::vector<std::string>{"0002", "0004", "0006", "0001", "0005", "0003", "0007"}));
  RecordView view;
  EXPECT_EQ(file->ReadAt(2, 1, &view).code(), Status::Code::kBadKeyNumber);
  EXPECT_EQ(file->ReadAt(-1, 1, &view).code(), Status::Code::kBadKeyNumber);
  EXPECT_TRUE(CheckDataFile(path, nullptr).ok());
}

TEST_F(DataFileTest, KeyOrderIsByteWiseAcrossChunks) {
  // Enough records for several order chunks, keys with high bytes and a key
  // longer than 8 bytes whose values differ only past byte 8.
  FileSpec layout{16, {KeySpec{0, 12, false}, KeySpec{12, 1, true}}};
  std::vector<std::string> records;
  for (int i = 0; i < 700; ++i) {
    std::string record(16, '\0');
    record.replace(0, 8, "prefix\xff\x80");
    record[8] = static_cast<char>((i * 37) % 700 >> 8);
    record[9] = static_cast<char>((i * 37) % 700);
    record[12] = static_cast<char>(i % 3 == 0 ? 0xe0 : 0x20);
    record[13] = static_cast<char>(i >> 8);
    record[14] = static_cast<char>(i);
    records.push_back(record);
  }
  const std::string path = dir_.File("many.btr");
  test::MakeDataFile(path, layout, records);
  auto file = OpenOrFail(path);
  ASSERT_TRUE(file);
  for (int key = 0; key < 2; ++key) {
    std::vector<std::pair<std::string, std::string>> expected;  // (key value, load order)
    for (const std::string& r : records) expected.emplace_back(std::string(KeyOf(layout, key, r)), r.substr(13, 2));
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, std::string>> got;
    ASSERT_TRUE(file->Scan(key, [&](const Record& r) {
                      got.emplace_back(r.key, r.data.substr(13, 2));
                      return Status::OK();
                    }).ok());
    EXPECT_EQ(got, expected) << "key " << key;
  }
  EXPECT_TRUE(CheckDataFile(path, nullptr).ok());
}

// SQLite reads names starting with "file:" as URIs; ours are always paths.
TEST_F(DataFileTest, PathsThatLookLikeUrisAreFiles) {
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  const std::string name = "file:f.btr?immutable=1";
  test::MakeDataFile(name, FixtureSpec(), FixtureRecords());
  EXPECT_TRUE(OpenOrFail(name));
  EXPECT_TRUE(CheckDataFile(name, nullptr).ok());
  EXPECT_EQ(test::ListDir("."), std::vector<std::string>{name});
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
}

TEST_F(DataFileTest, EmptyFileReadsEndOfFile) {
  const std::string path = dir_.File("empty.btr");
  ASSERT_TRUE(CreateDataFile(path, FixtureSpec(), IfExists::kFail).ok());
  auto file = OpenOrFail(path);
  ASSERT_TRUE(file);
  RecordView view;
  EXPECT_TRUE(file->ReadAt(1, 1, &view).IsEndOfFile());
  EXPECT_TRUE(CheckDataFile(path, nullptr).ok());
}

TEST_F(DataFileTest, CreateRefusesAnExistingPathUnlessOverwriting) {
  const std::string path = dir_.File("f.btr");
  test::WriteBytes(path, "keep me");
  EXPECT_EQ(CreateDataFile(path, FixtureSpec(), IfExists::kFail).code(), Status::Code::kFileExists);
  EXPECT_EQ(test::ReadBytes(path), "keep me");
  EXPECT_EQ(CreateDataFile(dir_.path(), FixtureSpec(), IfExists::kOverwrite).code(), Status::Code::kNotRegularFile);
  EXPECT_EQ(CreateDataFile(path, FileSpec{0, {}}, IfExists::kOverwrite).code(), Status::Code::kBadSpec);
  EXPECT_EQ(test::ReadBytes(path), "keep me");
  ASSERT_TRUE(CreateDataFile(path, FixtureSpec(), IfExists::kOverwrite).ok());
  EXPECT_TRUE(OpenOrFail(path));
  EXPECT_EQ(CreateDataFile(dir_.File("no/such/dir.btr"), FixtureSpec(), IfExists::kFail).code(),
            Status::Code::kNotFound);
  EXPECT_EQ(test::ListDir(dir_.path()), std::vector<std::string>{"f.btr"});
}

TEST_F(DataFileTest, LoadAppendsAfterExistingRecords) {
  const std::string path = dir_.File("f.btr");
  auto records = FixtureRecords();
  test::MakeDataFile(path, FixtureSpec(), {records.begin(), records.begin() + 3});
  std::unique_ptr<BulkLoader> loader;
  ASSERT_TRUE(BulkLoader::Begin(path, &loader).ok());
  EXPECT_EQ(loader->existing_records(), 3u);
  for (size_t i = 3; i < records.size(); ++i) ASSERT_TRUE(loader->Add(records[i]).ok());
  EXPECT_EQ(loader->added_records(), 4u);
  ASSERT_TRUE(loader->Commit().ok());
  auto file = OpenOrFail(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(Order(file.get(), 1), (std::vector<std::string>{"0002", "0004", "0006", "0001", "0005", "0003", "0007"}));
}

// Each failed load leaves the target's bytes as they were and no file beside.
TEST_F(DataFileTest, FailedLoadChangesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    bool commit;
    Status::Code expected;
    const char* message;
  };
  const Case cases[] = {
      {"short record", {FixtureRecord(8, "X", ""), std::string(79, ' ')}, false, Status::Code::kBadRecord,
       "record 2 has 79 bytes, not 80"},
      {"duplicate of a new record", {FixtureRecord(8, "X", ""), FixtureRecord(9, "X", ""), FixtureRecord(8, "Y", "")},
       true, Status::Code::kDuplicateKey, "key 0: record 3 has the same value as record 1"},
      {"duplicate of an existing record", {FixtureRecord(2, "X", "")}, true, Status::Code::kDuplicateKey,
       "key 0: record 1 has the same value as existing record 2"},
      {"abandoned", {FixtureRecord(8, "X", "")}, false, Status::Code::kOk, ""},
  };
  const std::string path = dir_.File("f.btr");
  test::MakeDataFile(path, FixtureSpec(), FixtureRecords());
  const std::string before = test::ReadBytes(path);
  for (const Case& c : cases) {
    {
      std::unique_ptr<BulkLoader> loader;
      ASSERT_TRUE(BulkLoader::Begin(path, &loader).ok()) << c.name;
      Status s;
      for (const std::string& record : c.records) {
        s = loader->Add(record);
        if (!s.ok()) break;
      }
      if (s.ok() && c.commit) s = loader->Commit();
      EXPECT_EQ(s.code(), c.expected) << c.name << ": " << s.ToString();
      EXPECT_EQ(s.message(), c.message) << c.name;
    }
    EXPECT_EQ(test::ReadBytes(path), before) << c.name;
    EXPECT_EQ(test::ListDir(dir_.path()), std::vector<std::string>{"f.btr"}) << c.name;
  }
}

TEST_F(DataFileTest, LoadRefusesWhatIsNotADataFile) {
  const std::string path = dir_.File("text.btr");
  test::WriteBytes(path, "hello\n");
  std::unique_ptr<BulkLoader> loader;
  EXPECT_EQ(BulkLoader::Begin(path, &loader).code(), Status::Code::kNotDataFile);
  EXPECT_EQ(BulkLoader::Begin(dir_.File("missing.btr"), &loader).code(), Status::Code::kNotFound);
  EXPECT_FALSE(loader);
  EXPECT_EQ(test::ReadBytes(path), "hello\n");
}

// Changes a sound file without checksums (format 3, where the invariants
// are all there is to go by) behind the library's back, as a damaged or
// forged file would come, and expects the check to name the problem.
TEST_F(DataFileTest, CheckFindsBrokenInvariants) {
  struct Case {
    const char* name;
    const char* sql;
    const char* problem;
  };
  const Case cases[] = {
      {"record too short", "UPDATE wbtrv32_records SET data = x'00' WHERE seq = 3", "record 3: not 80 bytes long"},
      {"record missing", "DELETE FROM wbtrv32_records WHERE seq = 7",
       "the file says 7 records but holds 6"},
      {"order swapped",
       "UPDATE wbtrv32_order SET seqs = x'020000000100000003000000040000000500000006000000' || x'07000000'"
       " WHERE key_number = 0",
       "key 0: record 1 at position 2 is out of order after record 2"},
      {"duplicate in a unique key", "UPDATE wbtrv32_records SET data = (SELECT data FROM wbtrv32_records WHERE seq = 1)"
       " WHERE seq = 2", "key 0: record 2 at position 2 duplicates the value of record 1"},
      {"record listed twice",
       "UPDATE wbtrv32_order SET seqs = x'02000000040000000600000001000000050000000300000003000000'"
       " WHERE key_number = 1",
       "key 1: position 7 names record 3, which is missing or listed twice"},
      {"malformed chunk", "UPDATE wbtrv32_order SET seqs = x'020000' WHERE key_number = 1",
       "key 1: malformed order chunk 0"},
      {"stray order", "INSERT INTO wbtrv32_order VALUES(5, 0, x'01000000')",
       "order entries for keys the file does not define"},
      {"order of key 0.5", "INSERT INTO wbtrv32_order VALUES(0.5, 0, x'01000000')",
       "order entries for keys the file does not define"},
      {"order chunk numbered 0.5", "UPDATE wbtrv32_order SET chunk = 0.5 WHERE key_number = 1",
       "key 1: malformed order chunk 0"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File(std::string(c.name) + ".btr");
    test::MakeDataFile(path, FixtureSpec(), FixtureRecords());
    test::DropChecksums(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << c.name << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    std::vector<std::string> problems;
    Status s = CheckDataFile(path, &problems);
    EXPECT_EQ(s.code(), Status::Code::kDamaged) << c.name << ": " << s.ToString();
    EXPECT_EQ(s.message(), c.problem) << c.name;
    EXPECT_FALSE(problems.empty()) << c.name;
  }
}

// Records of `record_length` bytes whose key 0 (bytes 0-3, big-endian) is
// in load order, reversed, or in runs of 50 broken by 50 swapped pairs, and
// whose key 1 (byte 4) takes three values; record i holds 10000000 + i at
// bytes 8-15.
enum class Key0Order { kLoadOrder, kReversed, kRunsAndSwaps };
std::vector<std::string> KeyedRecords(uint32_t record_length, int count, Key0Order order) {
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i) {
    int value = i;
    if (order == Key0Order::kReversed) value = count - i;
    if (order == Key0Order::kRunsAndSwaps && i % 100 >= 50) value = i % 2 == 0 ? i + 1 : i - 1;
    std::string record(record_length, '.');
    record[0] = static_cast<char>(value >> 24);
    record[1] = static_cast<char>(value >> 16);
    record[2] = static_cast<char>(value >> 8);
    record[3] = static_cast<char>(value);
    record[4] = static_cast<char>('a' + i % 3);
    record.replace(8, 8, std::to_string(10000000 + i));
    record[record.size() - 1] = static_cast<char>(i);
    records.push_back(record);
  }
  return records;
}

FileSpec KeyedSpec(uint32_t record_length) { return {record_length, {KeySpec{0, 4, false}, KeySpec{4, 1, true}}}; }

// Reading goes through batches of a key's copies, or of the records where
// the order is a run of the load order: every record comes back in order
// whatever the batch size (set by the record length), wherever a run begins
// or ends, and at the edges of batches and order chunks.
TEST_F(DataFileTest, ReadsEveryKeyThroughItsBatches) {
  struct Case {
    const char* name;
    uint32_t record_length;  // 16: 256 records a batch; 300: 64; 40000: 1
    int count;
    Key0Order order;
  };
  const Case cases[] = {
      {"one record", 16, 1, Key0Order::kReversed},
      {"one batch, in load order", 16, 256, Key0Order::kLoadOrder},
      {"one past a batch, reversed", 16, 257, Key0Order::kReversed},
      {"three order chunks, runs and swaps", 16, 700, Key0Order::kRunsAndSwaps},
      {"small batches, in load order", 300, 700, Key0Order::kLoadOrder},
      {"small batches, runs and swaps", 300, 700, Key0Order::kRunsAndSwaps},
      {"a record a batch, reversed", 40000, 20, Key0Order::kReversed},
  };
  for (const Case& c : cases) {
    const FileSpec layout = KeyedSpec(c.record_length);
    const std::vector<std::string> records = KeyedRecords(c.record_length, c.count, c.order);
    const std::string path = dir_.File(std::string(c.name) + ".btr");
    test::MakeDataFile(path, layout, records);
    auto file = OpenOrFail(path);
    ASSERT_TRUE(file) << c.name;
    EXPECT_EQ(file->format_version(), 7u) << c.name;
    EXPECT_TRUE(file->has_checksums()) << c.name;
    for (int key = 0; key < 2; ++key) {
      Status s;
      const std::vector<std::string> got = Read(file.get(), key, &s);
      EXPECT_TRUE(s.ok()) << c.name << ", key " << key << ": " << s.ToString();
      EXPECT_TRUE(got == test::InKeyOrder(layout, static_cast<size_t>(key), records)) << c.name << ", key " << key;
    }
    // Back to an earlier batch, and a record of the same batch again.
    RecordView view;
    ASSERT_TRUE(file->ReadAt(1, 1, &view).ok()) << c.name;
    EXPECT_EQ(view.data, test::InKeyOrder(layout, 1, records)[0]) << c.name;
    EXPECT_EQ(file->ReadAt(0, static_cast<uint64_t>(c.count) + 1, &view).code(), Status::Code::kEndOfFile) << c.name;
    EXPECT_EQ(file->ReadAt(0, 0, &view).code(), Status::Code::kNoCurrentRecord) << c.name;
    EXPECT_EQ(file->ReadAt(2, 1, &view).code(), Status::Code::kBadKeyNumber) << c.name;
    std::vector<std::string> problems;
    EXPECT_TRUE(CheckDataFile(path, &problems).ok()) << c.name << ": " << (problems.empty() ? "" : problems[0]);
  }
}

// With room for a few copy chunks at a time (WBTRV32_LOAD_MEMORY_KIB), a
// load fills the copies and the check compares them a window at a time, one
// pass over the records each: the file reads as it would with one window,
// and a copy that differs is found wherever it lies in its window, at
// either side of an edge between two windows.
TEST_F(DataFileTest, LoadsAndChecksTheCopiesAWindowAtATime) {
  const FileSpec layout = KeyedSpec(300);  // 64 records (19,200 bytes) to a copy chunk: 11 chunks
  const std::vector<std::string> records = KeyedRecords(300, 700, Key0Order::kRunsAndSwaps);
  struct Case {
    const char* name;
    const char* kib;  // the window
    int chunk;        // where a byte of key 1's copies is changed
    int record;       // in the chunk
  };
  const Case cases[] = {
      {"one chunk a window, the first record of the last", "1", 10, 0},
      {"two chunks a window, the last record before an edge", "38", 9, 63},
      {"two chunks a window, the first record after an edge", "38", 8, 0},
      {"three chunks a window, the last record before an edge", "57", 8, 63},
      {"three chunks a window, the first record after an edge", "57", 9, 0},
      {"three chunks a window, a record of the middle one", "57", 4, 17},
      {"three chunks a window, the last window's second chunk", "57", 10, 5},
      {"one window", "1024", 5, 0},
  };
  for (const Case& c : cases) {
    const test::ScopedEnv window("WBTRV32_LOAD_MEMORY_KIB", c.kib);
    const std::string path = dir_.File(std::string(c.name) + ".btr");
    test::MakeDataFile(path, layout, records);
    {
      auto file = OpenOrFail(path);
      ASSERT_TRUE(file) << c.name;
      for (int key = 0; key < 2; ++key) {
        Status s;
        EXPECT_TRUE(Read(file.get(), key, &s) == test::InKeyOrder(layout, static_cast<size_t>(key), records))
            << c.name << ", key " << key;
        EXPECT_TRUE(s.ok()) << c.name << ": " << s.ToString();
      }
    }
    std::vector<std::string> problems;
    EXPECT_TRUE(CheckDataFile(path, &problems).ok()) << c.name << ": " << (problems.empty() ? "" : problems[0]);

    // One bit of byte 100 of the record: found by the copy chunk's checksum,
    // and without checksums by comparing the copy with the record in its
    // window.
    const int chunk_end = std::min(c.chunk * 64 + 64, 700);
    FlipBit(path, "wbtrv32_copies", "records", "key_number = 1 AND chunk = " + std::to_string(c.chunk),
            c.record * 300 + 100);
    Status s = CheckDataFile(path, &problems);
    EXPECT_EQ(s.code(), Status::Code::kDamaged) << c.name << ": " << s.ToString();
    EXPECT_EQ(s.message(), "key 1: the copy of positions " + std::to_string(c.chunk * 64 + 1) + " to " +
                               std::to_string(chunk_end) + " fails its checksum")
        << c.name;
    test::DropChecksums(path);
    s = CheckDataFile(path, &problems);
    EXPECT_EQ(s.code(), Status::Code::kDamaged) << c.name << ": " << s.ToString();
    const std::string position = std::to_string(c.chunk * 64 + c.record + 1);
    EXPECT_EQ(s.message().rfind("key 1: the copy at position " + position + " is not record ", 0), 0u)
        << c.name << ": " << s.message();
  }
}

// Files written before the checksums (format 1, before the key-order copies
// too, and format 3, by those versions' btrvutil: tests/wbtrv32/data/README.md)
// read as they did and pass the check, which says they have no checksums; a
// load into one writes the current format, with them, and every record. The
// version stamped on a file must match its tables.
TEST_F(DataFileTest, ReadsOlderFormatsAndLoadsIntoThemWriteTheCurrentOne) {
  for (const uint32_t version : {1u, 3u}) {
    const std::string name = "format" + std::to_string(version) + "-600.btr";
    const std::string path = dir_.File(name);
    test::WriteBytes(path, test::ReadBytes(WBTRV32_TEST_DATA_DIR "/" + name));
    std::vector<std::string> records = test::Format1Records();
    {
      auto file = OpenOrFail(path);
      ASSERT_TRUE(file) << name;
      EXPECT_EQ(file->format_version(), version);
      EXPECT_FALSE(file->has_checksums()) << name;
      EXPECT_EQ(file->layout(), FixtureSpec()) << name;
      for (int key = 0; key < 2; ++key) {
        Status s;
        EXPECT_TRUE(Read(file.get(), key, &s) == test::InKeyOrder(FixtureSpec(), static_cast<size_t>(key), records))
            << name << ", key " << key;
        EXPECT_TRUE(s.ok()) << name << ": " << s.ToString();
      }
    }
    bool checksums = true;
    EXPECT_TRUE(CheckDataFile(path, nullptr, &checksums).ok()) << name;
    EXPECT_FALSE(checksums) << name;

    std::unique_ptr<BulkLoader> loader;
    ASSERT_TRUE(BulkLoader::Begin(path, &loader).ok()) << name;
    records.push_back(FixtureRecord(601, "A", "added"));
    ASSERT_TRUE(loader->Add(records.back()).ok()) << name;
    ASSERT_TRUE(loader->Commit().ok()) << name;
    auto file = OpenOrFail(path);
    ASSERT_TRUE(file) << name;
    EXPECT_EQ(file->format_version(), 7u) << name;
    EXPECT_TRUE(file->has_checksums()) << name;
    for (int key = 0; key < 2; ++key) {
      Status s;
      EXPECT_TRUE(Read(file.get(), key, &s) == test::InKeyOrder(FixtureSpec(), static_cast<size_t>(key), records))
          << name << ", key " << key;
    }
    EXPECT_TRUE(CheckDataFile(path, nullptr, &checksums).ok()) << name;
    EXPECT_TRUE(checksums) << name;
  }

  struct Stamp {
    const char* name;
    const char* file;  // in WBTRV32_TEST_DATA_DIR; nullptr: one written now
    const char* sql;
  };
  const Stamp stamps[] = {
      {"format 7's tables stamped 3", nullptr, "PRAGMA user_version=3"},
      {"format 7's tables stamped 1", nullptr, "PRAGMA user_version=1"},
      {"format 3's tables stamped 7", "format3-600.btr", "PRAGMA user_version=7"},
      {"format 3's tables stamped 1", "format3-600.btr", "PRAGMA user_version=1"},
      {"format 1's tables stamped 3", "format1-600.btr", "PRAGMA user_version=3"},
      {"format 1's tables stamped 7", "format1-600.btr", "PRAGMA user_version=7"},
  };
  for (const Stamp& stamp : stamps) {
    const std::string path = dir_.File(std::string(stamp.name) + ".btr");
    if (stamp.file != nullptr) {
      test::WriteBytes(path, test::ReadBytes(std::string(WBTRV32_TEST_DATA_DIR "/") + stamp.file));
    } else {
      test::MakeDataFile(path, FixtureSpec(), FixtureRecords());
    }
    Tamper(path, stamp.sql);
    std::unique_ptr<DataFile> stamped;
    EXPECT_EQ(DataFile::Open(path, &stamped).code(), Status::Code::kDamaged) << stamp.name;
  }
}

// Damage that the invariants cannot see, found by the checksums: at open
// for the file's description, else at the first read that meets it (a read
// of another key goes on), and named by the check. Key 1's order of the
// fixture, 2 4 6 1 5 3 7, has one copy chunk; key 0's is the load order,
// read from the records.
TEST_F(DataFileTest, ChecksumsFindWhatTheInvariantsCannot) {
  const std::string other = dir_.File("other.btr");
  std::vector<std::string> other_records = FixtureRecords();
  other_records[2] = FixtureRecord(3, "C", "another file's record 3");
  test::MakeDataFile(other, FixtureSpec(), other_records);
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
    const char* problem;   // the check's first problem
    bool open_fails;       // Damaged at open
    int read_fails[2];     // per key: the position whose read answers Damaged, 0 for none
  };
  const Case cases[] = {
      {"a bit of a record", [](const std::string& p) { FlipBit(p, "wbtrv32_records", "data", "seq = 3", 30, 2); },
       "record 3: fails its checksum", false, {1, 0}},
      {"a bit of a copy", [](const std::string& p) { FlipBit(p, "wbtrv32_copies", "records", "key_number = 1", 165); },
       "key 1: the copy of positions 1 to 7 fails its checksum", false, {0, 1}},
      {"a bit of an order that is no run",
       [](const std::string& p) { FlipBit(p, "wbtrv32_order", "seqs", "key_number = 1", 4); },
       "key 1: order chunk 0 fails its checksum", false, {0, 1}},
      {"a bit of an order that is a run",
       [](const std::string& p) { FlipBit(p, "wbtrv32_order", "seqs", "key_number = 0", 0, 1); },
       "key 0: order chunk 0 fails its checksum", false, {1, 0}},
      {"two records swapped with their checksums",
       [](const std::string& p) {
         Tamper(p,
                "CREATE TEMP TABLE t AS SELECT seq, data, sum FROM wbtrv32_records WHERE seq IN (2, 3);"
                " UPDATE wbtrv32_records SET (data, sum) = (SELECT data, sum FROM t WHERE t.seq = 5 - wbtrv32_records.seq)"
                " WHERE seq IN (2, 3)");
       },
       "record 2: fails its checksum", false, {1, 0}},
      {"a record of another file with its checksum",
       [&other](const std::string& p) {
         Tamper(p, "ATTACH '" + other + "' AS o; UPDATE wbtrv32_records SET (data, sum) ="
                   " (SELECT data, sum FROM o.wbtrv32_records WHERE seq = 3) WHERE seq = 3");
       },
       "record 3: fails its checksum", false, {1, 0}},
      {"a key's offset", [](const std::string& p) { Tamper(p, "UPDATE wbtrv32_keys SET offset = 5 WHERE key_number = 1"); },
       "the file's description (record length, record count or keys) fails its checksum", true, {0, 0}},
      {"the salt", [](const std::string& p) { Tamper(p, "UPDATE wbtrv32_file SET salt = salt + 1"); },
       "the file's description (record length, record count or keys) fails its checksum", true, {0, 0}},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File(std::string(c.name) + ".btr");
    test::MakeDataFile(path, FixtureSpec(), FixtureRecords());
    c.damage(path);
    std::vector<std::string> problems;
    const Status s = CheckDataFile(path, &problems);
    EXPECT_EQ(s.code(), Status::Code::kDamaged) << c.name << ": " << s.ToString();
    EXPECT_EQ(s.message(), c.problem) << c.name;
    std::unique_ptr<DataFile> file;
    const Status opened = DataFile::Open(path, &file);
    EXPECT_EQ(opened.code(), c.open_fails ? Status::Code::kDamaged : Status::Code::kOk) << c.name << ": "
                                                                                        << opened.ToString();
    if (!file) continue;
    for (int key = 0; key < 2; ++key) {
      const std::vector<std::string> due = test::InKeyOrder(FixtureSpec(), static_cast<size_t>(key), FixtureRecords());
      Status read;
      const std::vector<std::string> got = Read(file.get(), key, &read);
      const size_t complete = c.read_fails[key] == 0 ? due.size() : static_cast<size_t>(c.read_fails[key] - 1);
      EXPECT_EQ(read.code(), c.read_fails[key] == 0 ? Status::Code::kOk : Status::Code::kDamaged)
          << c.name << ", key " << key << ": " << read.ToString();
      EXPECT_TRUE(got == std::vector<std::string>(due.begin(), due.begin() + static_cast<long>(complete)))
          << c.name << ", key " << key << ": " << got.size() << " records read";
    }
  }
}

// The offsets of every byte in the cells of the pages of `path` that
// dbstat's `where` selects.
std::vector<size_t> CellBytes(const std::string& path, const std::string& where) {
  std::vector<size_t> offsets;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, ("SELECT pageno FROM dbstat WHERE " + where).c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  const std::string bytes = test::ReadBytes(path);
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    const size_t page = static_cast<size_t>(sqlite3_column_int64(stmt, 0) - 1) * 8192;
    const size_t header = page + (page == 0 ? 100 : 0);
    // The page header's bytes 5-6: where the cell content area begins.
    const size_t cells = static_cast<unsigned char>(bytes[header + 5]) << 8 | static_cast<unsigned char>(bytes[header + 6]);
    for (size_t offset = page + cells; offset < page + 8192; ++offset) offsets.push_back(offset);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return offsets;
}

// One bit flipped anywhere in the file, at a stride through all of it (the
// records, their copies, the orders, the schema and the header), and at
// each bit of the cells of the copies' index and of the records' interior
// page, where damage leads SQLite to another row. Every read answers the
// record due or a failure, never another record nor an early end of file;
// what a read refuses, the check refuses too.
TEST_F(DataFileTest, AFlippedBitAnywhereReadsAsWrittenOrIsRefused) {
  const FileSpec layout = KeyedSpec(40);  // 256 records to a batch
  const std::vector<std::string> records = KeyedRecords(40, 600, Key0Order::kRunsAndSwaps);
  const std::string sound = dir_.File("sound.btr");
  test::MakeDataFile(sound, layout, records);
  const std::string bytes = test::ReadBytes(sound);
  const std::vector<std::string> due[2] = {test::InKeyOrder(layout, 0, records), test::InKeyOrder(layout, 1, records)};
  const std::string path = dir_.File("flipped.btr");
  std::vector<std::pair<size_t, int>> flips;  // byte, bit
  for (size_t offset = 0; offset < bytes.size(); offset += 97) flips.emplace_back(offset, offset % 8);
  const std::vector<size_t> index_cells = CellBytes(
      sound, "name = 'sqlite_autoindex_wbtrv32_copies_1' OR (name = 'wbtrv32_records' AND pagetype = 'internal')");
  ASSERT_GT(index_cells.size(), 20u) << "the fixture has an index and an interior page";
  for (const size_t offset : index_cells) {
    for (int bit = 0; bit < 8; ++bit) flips.emplace_back(offset, bit);
  }
  int refused = 0;
  test::WriteBytes(path, bytes);
  // Writes one byte of the file in place.
  const auto put = [&path](size_t offset, char byte) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(byte);
    ASSERT_TRUE(file.flush().good()) << path;
  };
  for (const auto& [offset, bit] : flips) {
    ASSERT_NO_FATAL_FAILURE(put(offset, static_cast<char>(bytes[offset] ^ (1 << bit))));
    bool failed = false;
    {
      std::unique_ptr<DataFile> file;
      failed = !DataFile::Open(path, &file).ok();
      for (int key = 0; file && key < 2; ++key) {
        RecordView view;
        uint64_t position = 1;
        Status s;
        while ((s = file->ReadAt(key, position, &view)).ok()) {
          ASSERT_TRUE(view.data == due[key][position - 1])
              << "byte " << offset << ": a wrong record at position " << position << " of key " << key;
          ++position;
        }
        if (s.IsEndOfFile()) {
          ASSERT_EQ(position - 1, records.size()) << "byte " << offset << ": an early end of key " << key;
        } else {
          failed = true;
        }
      }
    }
    if (failed) {
      ++refused;
      EXPECT_FALSE(CheckDataFile(path, nullptr).ok()) << "byte " << offset << ": a read refused what the check passed";
    }
    ASSERT_NO_FATAL_FAILURE(put(offset, bytes[offset]));
  }
  // A page's free space and SQLite's unused header fields are read by
  // nobody; the rest is.
  EXPECT_GT(refused, static_cast<int>(flips.size() / 4)) << "flips land on what is read";
}

// Damages a sound file's copies (or its records behind them) and expects the
// check to name the first problem, and a read of a missing, misshapen or
// damaged copy to answer Damaged.
constexpr char kCopyChanged[] =
    "UPDATE wbtrv32_copies SET records = CAST(replace(CAST(records AS TEXT), 'text of record 4', "
    "'text of record X') AS BLOB) WHERE key_number = 1";
constexpr char kCopyInAnotherOrder[] =
    "UPDATE wbtrv32_copies SET records = CAST(substr(records, 81, 80) || substr(records, 1, 80) || "
    "substr(records, 161) AS BLOB) WHERE key_number = 1";
constexpr char kRecordChanged[] =
    "UPDATE wbtrv32_records SET data = CAST(replace(CAST(data AS TEXT), 'text of record 3', "
    "'text of record Z') AS BLOB) WHERE seq = 3";

TEST_F(DataFileTest, CheckFindsBrokenCopies) {
  // Key 1's order of the fixture, 2 4 6 1 5 3 7, has one copy chunk of 7
  // records; key 0's is the load order, which has none.
  struct Case {
    const char* name;
    const char* sql;
    const char* problem;
    size_t problem_count;  // each wrong copy or record named once
    bool read_fails;       // a read in key 1's order answers Damaged
  };
  const Case cases[] = {
      {"copy changed", kCopyChanged, "key 1: the copy of positions 1 to 7 fails its checksum", 1, true},
      {"copy in another order", kCopyInAnotherOrder, "key 1: the copy of positions 1 to 7 fails its checksum", 1,
       true},
      {"record changed behind its copy", kRecordChanged, "record 3: fails its checksum", 1, false},
      {"copy missing", "DELETE FROM wbtrv32_copies WHERE key_number = 1",
       "key 1: no copy of the records at positions 1 to 7", 1, true},
      {"copy cut short", "UPDATE wbtrv32_copies SET records = substr(records, 1, 480)",
       "key 1: the copy of positions 1 to 7 is not 560 bytes long", 1, true},
      {"copy as text", "UPDATE wbtrv32_copies SET records = CAST(records AS TEXT)",
       "key 1: the copy of positions 1 to 7 is not 560 bytes long", 1, true},
      {"copy where the order is a run",
       "INSERT INTO wbtrv32_copies SELECT 0, 0, records, sum FROM wbtrv32_copies WHERE key_number = 1",
       "key 0: a copy of positions 1 to 7, which lie in load order and need none", 1, false},
      {"copy past the order", "INSERT INTO wbtrv32_copies VALUES(1, 3, x'00', 0)",
       "key 1: a copy numbered 3, outside its order", 1, false},
      {"copy before the order", "INSERT INTO wbtrv32_copies VALUES(1, -1, x'00', 0)",
       "key 1: a copy numbered -1, outside its order", 1, false},
      {"copy numbered by a fraction", "INSERT INTO wbtrv32_copies VALUES(1, 0.5, x'00', 0)",
       "key 1: a copy numbered 0.5, not a chunk number", 1, false},
      {"copies of an undefined key", "INSERT INTO wbtrv32_copies VALUES(4, 0, x'00', 0)",
       "copies for keys the file does not define", 1, false},
      {"copies of key 0.5", "INSERT INTO wbtrv32_copies VALUES(0.5, 0, x'00', 0)",
       "copies for keys the file does not define", 1, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File(std::string(c.name) + ".btr");
    test::MakeDataFile(path, FixtureSpec(), FixtureRecords());
    Tamper(path, c.sql);
    std::vector<std::string> problems;
    Status s = CheckDataFile(path, &problems);
    EXPECT_EQ(s.code(), Status::Code::kDamaged) << c.name << ": " << s.ToString();
    EXPECT_EQ(s.message(), c.problem) << c.name;
    EXPECT_EQ(problems.size(), c.problem_count) << c.name;
    if (c.read_fails) {
      auto file = OpenOrFail(path);
      ASSERT_TRUE(file) << c.name;
      Status read;
      Read(file.get(), 1, &read);
      EXPECT_EQ(read.code(), Status::Code::kDamaged) << c.name << ": " << read.ToString();
    }
  }
}

// Without checksums (format 3) a copy is found wrong by comparing it with
// the records its order names, one problem per copy or record, though a
// read hands it out.
TEST_F(DataFileTest, CheckComparesTheCopiesWithTheRecordsInFormat3) {
  struct Case {
    const char* name;
    const char* sql;
    const char* problem;
    size_t problem_count;
  };
  const Case cases[] = {
      {"copy changed", kCopyChanged, "key 1: the copy at position 2 is not record 4", 1},
      {"copy in another order", kCopyInAnotherOrder, "key 1: the copy at position 1 is not record 2", 2},
      {"record changed behind its copy", kRecordChanged, "key 1: the copy at position 6 is not record 3", 1},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File(std::string(c.name) + ".btr");
    test::MakeDataFile(path, FixtureSpec(), FixtureRecords());
    test::DropChecksums(path);
    Tamper(path, c.sql);
    std::vector<std::string> problems;
    bool checksums = true;
    const Status s = CheckDataFile(path, &problems, &checksums);
    EXPECT_EQ(s.code(), Status::Code::kDamaged) << c.name << ": " << s.ToString();
    EXPECT_EQ(s.message(), c.problem) << c.name;
    EXPECT_EQ(problems.size(), c.problem_count) << c.name;
    EXPECT_FALSE(checksums) << c.name;
  }
}

}  // namespace
}  // namespace wbtrv32
