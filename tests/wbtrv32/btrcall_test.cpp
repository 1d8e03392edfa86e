// BTRCALL as the program calls it, through libwbtrv32.so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// The library's header and the program's declaration in one translation
// unit: a difference in the call's binary interface fails to compile.
#include "btrcall_caller.h"
#include "record_manager/BtrvUnit2.h"
#include "test_files.h"
#include "wbtrv32/bulk_loader.h"
#include "wbtrv32/wbtrv32.h"

static_assert(std::is_same_v<decltype(&BTRCALL), int16_t (*)(uint16_t, void*, void*, int32_t*, void*, uint8_t, int8_t)>);

namespace wbtrv32 {
namespace {

using btrv_test::kGuard;
using Caller = btrv_test::BtrcallCaller;
using test::Tamper;

class BtrcallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("f.btr");
    test::MakeDataFile(path_, test::FixtureSpec(), test::FixtureRecords());
  }

  test::TempDir dir_;
  std::string path_;
};

TEST_F(BtrcallTest, TheProgramsSequenceThroughADrivePath) {
  ASSERT_EQ(mkdir(dir_.File("V4DAT1").c_str(), 0755), 0);
  ASSERT_EQ(rename(path_.c_str(), dir_.File("V4DAT1/AHSHNF.BTR").c_str()), 0);
  const test::ScopedEnv drive("WBTRV32_DRIVE_E", dir_.path().c_str());
  Caller c;
  ASSERT_EQ(c.Open("e:\\v4dat1\\ahshnf.btr"), 0);
  EXPECT_EQ(c.data_length, 280);
  ASSERT_EQ(c.ReadFirst(1), 0);
  EXPECT_EQ(c.Number(), "0002");
  EXPECT_EQ(c.data_length, 80);
  EXPECT_EQ(std::string(c.key.data(), 21), std::string("A       ") + std::string(12, ' ') + '\0');
  std::vector<std::string> listed;
  while (c.ReadNext(1) == 0) listed.push_back(c.Number());
  EXPECT_EQ(listed, (std::vector<std::string>{"0004", "0006", "0001", "0005", "0003", "0007"}));
  EXPECT_EQ(c.ReadNext(1), WBTRV32_STATUS_END_OF_FILE);
  EXPECT_EQ(c.ReadNext(1), WBTRV32_STATUS_END_OF_FILE);
  EXPECT_EQ(c.Number(), "0007");
  EXPECT_EQ(c.data_length, 80);
  EXPECT_EQ(c.Close(), 0);
  EXPECT_EQ(c.Close(), WBTRV32_STATUS_NOT_OPEN);
  EXPECT_EQ(c.ReadNext(1), WBTRV32_STATUS_NOT_OPEN);
}

TEST_F(BtrcallTest, StatusOfEachOperationByState) {
  enum Prior { kZeroBlock, kOpened, kReadFirst, kAtEnd, kClosed, kForgedCheck, kForgedHandle };
  struct Case {
    const char* name;
    Prior prior;
    uint16_t operation;
    int8_t key_number;
    int16_t status;
  };
  const Case cases[] = {
      {"unknown operation", kOpened, 99, 1, WBTRV32_STATUS_UNKNOWN_OPERATION},
      {"unknown operation, zero block", kZeroBlock, 2, 0, WBTRV32_STATUS_UNKNOWN_OPERATION},
      {"close, zero block", kZeroBlock, 1, 0, WBTRV32_STATUS_NOT_OPEN},
      {"read first, zero block", kZeroBlock, 12, 1, WBTRV32_STATUS_NOT_OPEN},
      {"read next, zero block", kZeroBlock, 6, 1, WBTRV32_STATUS_NOT_OPEN},
      {"close, closed block", kClosed, 1, 0, WBTRV32_STATUS_NOT_OPEN},
      {"read first, closed block", kClosed, 12, 1, WBTRV32_STATUS_NOT_OPEN},
      {"read first, forged check", kForgedCheck, 12, 1, WBTRV32_STATUS_NOT_OPEN},
      {"close, forged handle", kForgedHandle, 1, 0, WBTRV32_STATUS_NOT_OPEN},
      {"open, open block", kOpened, 0, 0, WBTRV32_STATUS_ALREADY_OPEN},
      {"read first, key 2 of 2 keys", kOpened, 12, 2, WBTRV32_STATUS_BAD_KEY_NUMBER},
      {"read first, key -1", kOpened, 12, -1, WBTRV32_STATUS_BAD_KEY_NUMBER},
      {"read next before any read", kOpened, 6, 1, WBTRV32_STATUS_NO_CURRENT_RECORD},
      {"read next on another key", kReadFirst, 6, 0, WBTRV32_STATUS_KEY_CHANGED},
      {"read next on an undefined key", kReadFirst, 6, 9, WBTRV32_STATUS_BAD_KEY_NUMBER},
      {"read next after end of file", kAtEnd, 6, 1, WBTRV32_STATUS_END_OF_FILE},
      {"read first after end of file", kAtEnd, 12, 1, 0},
      {"read first, key 0", kOpened, 12, 0, 0},
      {"read next", kReadFirst, 6, 1, 0},
      {"close", kOpened, 1, 0, 0},
  };
  for (const Case& c : cases) {
    Caller caller;
    if (c.prior != kZeroBlock) {
      ASSERT_EQ(caller.Open(path_), 0) << c.name;
    }
    if (c.prior == kReadFirst) {
      ASSERT_EQ(caller.ReadFirst(1), 0) << c.name;
    }
    if (c.prior == kAtEnd) {
      ASSERT_EQ(caller.ReadFirst(1), 0) << c.name;
      while (caller.ReadNext(1) == 0) {
      }
    }
    unsigned char saved[128];
    std::memcpy(saved, caller.block, sizeof saved);
    if (c.prior == kClosed) {
      ASSERT_EQ(caller.Close(), 0) << c.name;
    }
    if (c.prior == kForgedCheck) caller.block[7] ^= 1;
    if (c.prior == kForgedHandle) caller.block[0] = 77;
    if (c.operation == WBTRV32_OP_OPEN) {
      caller.key.assign(path_.begin(), path_.end());
      caller.key.push_back('\0');
      caller.key_length = static_cast<uint8_t>(path_.size());
    }
    caller.key_length = c.operation == WBTRV32_OP_OPEN ? caller.key_length : 20;
    caller.data_length = 280;
    EXPECT_EQ(caller.Call(c.operation, c.key_number), c.status) << c.name;
    // Whatever happened, a block that held an open file still does.
    std::memcpy(caller.block, saved, sizeof saved);
    if (c.prior != kZeroBlock && c.prior != kClosed && !(c.operation == 1 && c.status == 0)) {
      EXPECT_EQ(caller.ReadFirst(0), 0) << c.name << ": the file is no longer usable";
      EXPECT_EQ(caller.Close(), 0) << c.name;
    }
  }
}

TEST_F(BtrcallTest, NullPointersAreRefused) {
  Caller c;
  EXPECT_EQ(BTRCALL(WBTRV32_OP_OPEN, nullptr, c.data.data(), &c.data_length, c.key.data(), 20, 0),
            WBTRV32_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(BTRCALL(WBTRV32_OP_OPEN, c.block, c.data.data(), &c.data_length, nullptr, 20, 0),
            WBTRV32_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(c.Open(path_), 0);
  EXPECT_EQ(BTRCALL(WBTRV32_OP_READ_FIRST, c.block, c.data.data(), nullptr, c.key.data(), 20, 1),
            WBTRV32_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(BTRCALL(WBTRV32_OP_READ_FIRST, c.block, nullptr, &c.data_length, c.key.data(), 20, 1),
            WBTRV32_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(BTRCALL(WBTRV32_OP_READ_FIRST, c.block, c.data.data(), &c.data_length, nullptr, 20, 1),
            WBTRV32_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(c.Close(), 0);
}

// Buffers are allocated to the exact length offered plus a guard, so a
// write past the offer shows in the guard and a read past it under ASan.
TEST_F(BtrcallTest, NeverWritesPastTheOfferedLengths) {
  struct Case {
    const char* name;
    int32_t data_offer;
    uint8_t key_offer;
    int16_t status;
  };
  const Case cases[] = {
      {"record one byte too long", 79, 20, WBTRV32_STATUS_DATA_BUFFER_SHORT},
      {"no data buffer offered", 0, 20, WBTRV32_STATUS_DATA_BUFFER_SHORT},
      {"negative data length", -1, 20, WBTRV32_STATUS_DATA_BUFFER_SHORT},
      {"key one byte too long", 280, 7, WBTRV32_STATUS_KEY_BUFFER_SHORT},
      {"no key buffer offered", 280, 0, WBTRV32_STATUS_KEY_BUFFER_SHORT},
      {"exact fit", 80, 8, 0},
  };
  for (const Case& c : cases) {
    for (int operation : {WBTRV32_OP_READ_FIRST, WBTRV32_OP_READ_NEXT}) {
      Caller caller;
      ASSERT_EQ(caller.Open(path_), 0);
      if (operation == WBTRV32_OP_READ_NEXT) {
        ASSERT_EQ(caller.ReadFirst(1), 0);  // record 0002
      }
      const size_t data_size = static_cast<size_t>(std::max(c.data_offer, 0));
      std::vector<char> data(data_size + 8, kGuard);
      std::vector<char> key(size_t{c.key_offer} + 8, kGuard);
      int32_t length = c.data_offer;
      int16_t status = BTRCALL(static_cast<uint16_t>(operation), caller.block, data.data(), &length, key.data(),
                               c.key_offer, 1);
      const std::string label = std::string(c.name) + (operation == WBTRV32_OP_READ_NEXT ? ", next" : ", first");
      EXPECT_EQ(status, c.status) << label;
      if (status == 0) {
        EXPECT_EQ(length, 80) << label;
        EXPECT_EQ(std::string(data.data(), 4), operation == WBTRV32_OP_READ_NEXT ? "0004" : "0002") << label;
        EXPECT_EQ(std::string(key.data(), 8), "A       ") << label;
      } else {
        EXPECT_EQ(length, c.data_offer) << label;
        EXPECT_EQ(std::string(data.data(), data_size), std::string(data_size, kGuard)) << label;
        EXPECT_EQ(std::string(key.data(), c.key_offer), std::string(c.key_offer, kGuard)) << label;
        // The position did not move: a retry with room reads the same record.
        EXPECT_EQ(caller.Call(static_cast<uint16_t>(operation), 1), 0) << label;
        EXPECT_EQ(caller.Number(), operation == WBTRV32_OP_READ_NEXT ? "0004" : "0002") << label;
      }
      EXPECT_EQ(std::string(data.data() + data_size, 8), std::string(8, kGuard)) << label;
      EXPECT_EQ(std::string(key.data() + c.key_offer, 8), std::string(8, kGuard)) << label;
      EXPECT_EQ(caller.Close(), 0);
    }
  }
}

// A read-next whose record lies in the next batch of the key's order, with
// buffers too short for it: the position stays on the last record read, so
// that a retry reads the record due and the pass goes on in order, in the
// order of a key read from its copies (1) and of one read from the records
// in place (0), at the edges of the first order chunk and of the last.
TEST_F(BtrcallTest, ShortBuffersAtABatchEdgeKeepThePosition) {
  std::vector<std::string> records = test::Format1Records();  // 600 records: three order chunks
  test::MakeDataFile(path_, test::FixtureSpec(), records);
  struct Case {
    const char* name;
    int8_t key_number;
    size_t last_read;  // the position read last before the short read
    int32_t data_offer;
    uint8_t key_offer;
    int16_t status;
  };
  const Case cases[] = {
      {"key 1, data buffer short", 1, 256, 79, 20, WBTRV32_STATUS_DATA_BUFFER_SHORT},
      {"key 1, key buffer short", 1, 512, 280, 7, WBTRV32_STATUS_KEY_BUFFER_SHORT},
      {"key 0, data buffer short", 0, 256, 10, 20, WBTRV32_STATUS_DATA_BUFFER_SHORT},
      {"key 0, key buffer short", 0, 512, 280, 3, WBTRV32_STATUS_KEY_BUFFER_SHORT},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> due =
        test::InKeyOrder(test::FixtureSpec(), static_cast<size_t>(c.key_number), records);
    Caller caller;
    ASSERT_EQ(caller.Open(path_), 0) << c.name;
    ASSERT_EQ(caller.ReadFirst(c.key_number), 0) << c.name;
    for (size_t position = 2; position <= c.last_read; ++position) {
      ASSERT_EQ(caller.ReadNext(c.key_number), 0) << c.name << ", position " << position;
    }
    EXPECT_EQ(caller.Record(), due[c.last_read - 1]) << c.name;
    caller.data_length = c.data_offer;
    caller.key_length = c.key_offer;
    EXPECT_EQ(caller.ReadNext(c.key_number), c.status) << c.name;
    caller.data_length = 280;
    caller.key_length = 20;
    std::vector<std::string> rest;
    while (caller.ReadNext(c.key_number) == 0) rest.push_back(caller.Record());
    EXPECT_TRUE(rest == std::vector<std::string>(due.begin() + static_cast<long>(c.last_read), due.end())) << c.name;
    EXPECT_EQ(caller.Close(), 0) << c.name;
  }
}

TEST_F(BtrcallTest, OpenReadsThePathUpToNulOrKeyLength) {
  // Exactly keyLength bytes and no NUL: nothing past them may be read.
  std::unique_ptr<char[]> exact(new char[path_.size()]);
  std::memcpy(exact.get(), path_.data(), path_.size());
  Caller c;
  int32_t length = 280;
  ASSERT_EQ(BTRCALL(WBTRV32_OP_OPEN, c.block, c.data.data(), &length, exact.get(),
                    static_cast<uint8_t>(path_.size()), 0),
            0);
  EXPECT_EQ(c.Close(), 0);
  // A NUL before keyLength ends the path; a keyLength short of the path cuts it.
  std::string padded = path_ + std::string(1, '\0') + "junk";
  EXPECT_EQ(BTRCALL(WBTRV32_OP_OPEN, c.block, c.data.data(), &length, padded.data(),
                    static_cast<uint8_t>(padded.size()), 0),
            0);
  EXPECT_EQ(c.Close(), 0);
  EXPECT_EQ(BTRCALL(WBTRV32_OP_OPEN, c.block, c.data.data(), &length, padded.data(),
                    static_cast<uint8_t>(path_.size() - 1), 0),
            WBTRV32_STATUS_NOT_FOUND);
  EXPECT_EQ(BTRCALL(WBTRV32_OP_OPEN, c.block, c.data.data(), &length, padded.data(), 0, 0), WBTRV32_STATUS_BAD_PATH);
}

TEST_F(BtrcallTest, PositionBlocksHoldOnlyAHandleAndNeverLeak) {
  Caller c;
  ASSERT_EQ(c.Open(path_), 0);
  EXPECT_EQ(std::vector<unsigned char>(c.block + 12, c.block + 128), std::vector<unsigned char>(116, 0));
  unsigned char stale[128];
  std::memcpy(stale, c.block, sizeof stale);
  ASSERT_EQ(c.Close(), 0);
  EXPECT_EQ(std::vector<unsigned char>(c.block, c.block + 128), std::vector<unsigned char>(128, 0));
  ASSERT_EQ(c.Open(path_), 0);  // most likely the same handle number, never the same check
  std::memcpy(c.block, stale, sizeof stale);
  EXPECT_EQ(c.Close(), WBTRV32_STATUS_NOT_OPEN);

  // Many more openings than handles: each close frees its handle.
  Caller cycle;
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(cycle.Open(path_), 0) << i;
    ASSERT_EQ(cycle.Close(), 0) << i;
  }
  // The table is bounded, and a close makes room again.
  std::vector<Caller> callers(300);
  size_t opened = 0;
  int16_t status = 0;
  while (opened < callers.size() && (status = callers[opened].Open(path_)) == 0) ++opened;
  EXPECT_EQ(status, WBTRV32_STATUS_TOO_MANY_OPEN);
  EXPECT_GE(opened, 200u);
  ASSERT_EQ(callers[0].Close(), 0);
  EXPECT_EQ(callers[opened].Open(path_), 0);
  for (size_t i = 1; i <= opened; ++i) EXPECT_EQ(callers[i].Close(), 0);
}

TEST_F(BtrcallTest, BlocksOnOneFileReadIndependently) {
  Caller a, b;
  ASSERT_EQ(a.Open(path_), 0);
  ASSERT_EQ(b.Open(path_), 0);
  ASSERT_EQ(a.ReadFirst(1), 0);
  ASSERT_EQ(b.ReadFirst(0), 0);
  ASSERT_EQ(a.ReadNext(1), 0);
  ASSERT_EQ(b.ReadNext(0), 0);
  EXPECT_EQ(a.Number(), "0004");
  EXPECT_EQ(b.Number(), "0002");
  EXPECT_EQ(a.Close(), 0);
  EXPECT_EQ(b.ReadNext(0), 0);
  EXPECT_EQ(b.Number(), "0003");
  EXPECT_EQ(b.Close(), 0);
}

// Another process reads the same file meanwhile, and a load replaces it:
// open readers go on with the file they opened, new ones see the new file.
TEST_F(BtrcallTest, ReadersShareTheFileWhileALoadReplacesIt) {
  Caller a;
  ASSERT_EQ(a.Open(path_), 0);
  ASSERT_EQ(a.ReadFirst(1), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Caller b;
    int read = 0;
    if (b.Open(path_) == 0 && b.ReadFirst(0) == 0) {
      read = 1;
      while (b.ReadNext(0) == 0) ++read;
    }
    _exit(read == 7 && b.Close() == 0 ? 0 : 1);
  }
  int child_status = 0;
  ASSERT_EQ(waitpid(child, &child_status, 0), child);
  EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0);

  std::unique_ptr<BulkLoader> loader;
  ASSERT_TRUE(BulkLoader::Begin(path_, &loader).ok());
  ASSERT_TRUE(loader->Add(test::FixtureRecord(8, "A", "added")).ok());
  ASSERT_TRUE(loader->Commit().ok());
  int listed = 1;
  while (a.ReadNext(1) == 0) ++listed;
  EXPECT_EQ(listed, 7);
  EXPECT_EQ(a.Close(), 0);
  Caller fresh;
  ASSERT_EQ(fresh.Open(path_), 0);
  ASSERT_EQ(fresh.ReadFirst(1), 0);
  listed = 1;
  while (fresh.ReadNext(1) == 0) ++listed;
  EXPECT_EQ(listed, 8);
  EXPECT_EQ(fresh.Close(), 0);
}

TEST_F(BtrcallTest, ReadingLeavesTheFileAsItWas) {
  struct stat before_stat, after_stat;
  ASSERT_EQ(stat(path_.c_str(), &before_stat), 0);
  const std::string before = test::ReadBytes(path_);
  Caller c;
  ASSERT_EQ(c.Open(path_), 0);
  for (int8_t key : {0, 1}) {
    ASSERT_EQ(c.ReadFirst(key), 0);
    while (c.ReadNext(key) == 0) {
      EXPECT_EQ(test::ListDir(dir_.path()), std::vector<std::string>{"f.btr"});
    }
  }
  ASSERT_EQ(c.Close(), 0);
  ASSERT_EQ(stat(path_.c_str(), &after_stat), 0);
  EXPECT_EQ(test::ReadBytes(path_), before);
  EXPECT_EQ(after_stat.st_mtim.tv_nsec, before_stat.st_mtim.tv_nsec);
  EXPECT_EQ(after_stat.st_mtim.tv_sec, before_stat.st_mtim.tv_sec);
  EXPECT_EQ(test::ListDir(dir_.path()), std::vector<std::string>{"f.btr"});
}

TEST_F(BtrcallTest, HostileFilesGetAClearStatusAndStayUnchanged) {
  const std::string fixture = test::ReadBytes(path_);
  struct Case {
    const char* name;
    int16_t status;
    std::string path;
  };
  std::vector<Case> cases;
  auto file = [&](const char* name, const std::string& bytes) {
    std::string path = dir_.File(name);
    test::WriteBytes(path, bytes);
    return path;
  };
  cases.push_back({"text file", WBTRV32_STATUS_NOT_DATA_FILE, file("text.btr", "e:\\v4dat1 is not here\n")});
  cases.push_back({"empty file", WBTRV32_STATUS_NOT_DATA_FILE, file("empty.btr", "")});
  cases.push_back({"short header", WBTRV32_STATUS_NOT_DATA_FILE, file("short.btr", fixture.substr(0, 50))});
  cases.push_back({"truncated", WBTRV32_STATUS_DAMAGED, file("truncated.btr", fixture.substr(0, fixture.size() / 2))});
  std::string other = dir_.File("other.db");
  Tamper(other, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  cases.push_back({"another SQLite database", WBTRV32_STATUS_NOT_DATA_FILE, other});
  std::string wal = file("wal.btr", fixture);
  Tamper(wal, "PRAGMA journal_mode=WAL");
  cases.push_back({"data file in WAL mode", WBTRV32_STATUS_NOT_DATA_FILE, wal});
  std::string version = file("version.btr", fixture);
  Tamper(version, "PRAGMA user_version=2");
  cases.push_back({"newer format version", WBTRV32_STATUS_BAD_VERSION, version});
  std::string schema = file("schema.btr", fixture);
  Tamper(schema, "CREATE TABLE extra(x)");
  cases.push_back({"foreign table in the schema", WBTRV32_STATUS_DAMAGED, schema});
  std::string trigger = file("trigger.btr", fixture);
  Tamper(trigger, "CREATE TRIGGER t AFTER INSERT ON wbtrv32_keys BEGIN SELECT 1; END");
  cases.push_back({"trigger in the schema", WBTRV32_STATUS_DAMAGED, trigger});
  std::string layout = file("layout.btr", fixture);
  Tamper(layout, "UPDATE wbtrv32_keys SET offset = 79 WHERE key_number = 1");
  cases.push_back({"key outside the record", WBTRV32_STATUS_DAMAGED, layout});
  // A writer that died in the middle of a change leaves a hot journal, which
  // a reader may not roll back.
  // Enough records that the writer's change spills out of its cache.
  std::string hot = dir_.File("hot.btr");
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) many.push_back(test::FixtureRecord(i, "A", "hot"));
  test::MakeDataFile(hot, test::FixtureSpec(), many);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(hot.c_str(), &db);
    sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN; UPDATE wbtrv32_records SET data = zeroblob(80)", nullptr, nullptr,
                 nullptr);
    _exit(0);
  }
  ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
  ASSERT_FALSE(test::ReadBytes(hot + "-journal").empty());
  cases.push_back({"hot journal beside it", WBTRV32_STATUS_BUSY, hot});
  cases.push_back({"directory", WBTRV32_STATUS_NOT_REGULAR_FILE, dir_.path()});
  std::string fifo = dir_.File("fifo.btr");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  cases.push_back({"FIFO", WBTRV32_STATUS_NOT_REGULAR_FILE, fifo});
  cases.push_back({"device", WBTRV32_STATUS_NOT_REGULAR_FILE, "/dev/null"});
  cases.push_back({"missing", WBTRV32_STATUS_NOT_FOUND, dir_.File("missing.btr")});
  cases.push_back({"missing directory", WBTRV32_STATUS_NOT_FOUND, dir_.File("missing/f.btr")});
  cases.push_back({"file as directory", WBTRV32_STATUS_NOT_FOUND, dir_.File("text.btr/f.btr")});
  if (geteuid() != 0) {  // root reads every file
    std::string locked = file("locked.btr", fixture);
    chmod(locked.c_str(), 0);
    cases.push_back({"no read permission", WBTRV32_STATUS_NO_PERMISSION, locked});
  }

  const std::vector<std::string> listing = test::ListDir(dir_.path());
  for (const Case& c : cases) {
    const bool regular = c.path != dir_.path() && c.path != fifo && c.path != "/dev/null";
    const std::string before = regular ? test::ReadBytes(c.path) : "";
    Caller caller;
    EXPECT_EQ(caller.Open(c.path), c.status) << c.name;
    EXPECT_EQ(std::vector<unsigned char>(caller.block, caller.block + 128), std::vector<unsigned char>(128, 0))
        << c.name;
    EXPECT_EQ(caller.ReadFirst(1), WBTRV32_STATUS_NOT_OPEN) << c.name;
    if (regular) {
      EXPECT_EQ(test::ReadBytes(c.path), before) << c.name;
    }
    EXPECT_EQ(test::ListDir(dir_.path()), listing) << c.name;
  }
}

TEST_F(BtrcallTest, TraceWritesOneLinePerCallWithoutRecordContents) {
  const std::string trace = dir_.File("trace.log");
  Caller c;
  {
    const test::ScopedEnv tracing("WBTRV32_TRACE", trace.c_str());
    ASSERT_EQ(c.Open(path_), 0);
    ASSERT_EQ(c.ReadFirst(1), 0);
    c.key_length = 3;
    EXPECT_EQ(c.ReadNext(1), WBTRV32_STATUS_KEY_BUFFER_SHORT);
    ASSERT_EQ(c.Close(), 0);
  }
  ASSERT_EQ(c.Open(path_), 0);  // tracing is off again from this open
  ASSERT_EQ(c.Close(), 0);
  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  const std::string expected[] = {
      "Z op=0 key=0 dataLength=280->280 keyLength=" + std::to_string(path_.size()) + " status=0",
      "Z op=12 key=1 dataLength=280->80 keyLength=20 status=0",
      "Z op=6 key=1 dataLength=80->80 keyLength=3 status=109",
      "Z op=1 key=0 dataLength=80->80 keyLength=3 status=0",
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].find("text of record"), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i][4], '-') << lines[i];  // starts with the date
  }
}

// ---- fork

// Makes a child by fork that runs `calls` and exits 0 when they answered as
// they should. It has 20 seconds: a child left waiting for ever for a lock
// held by a thread of its parent (which the child does not have) is ended
// by SIGALRM.
pid_t ForkCalling(const std::function<bool()>& calls) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    _exit(calls() ? 0 : 1);
  }
  return pid;
}

// How the child ended: "" for exit 0.
std::string Outcome(pid_t child) {
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child) return "no child";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "the child's BTRCALL waited for ever";
  if (WIFSIGNALED(status)) return "the child ended by signal " + std::to_string(WTERMSIG(status));
  return WEXITSTATUS(status) == 0 ? "" : "the child's calls failed";
}

// SQLite's own file system (its default VFS), with one change: the thread
// that opens a file whose name ends in `held` waits inside the open until
// Release(). A BTRCALL open of that file then stays inside the library, in
// the middle of its work, for as long as a test needs. The library and the
// test share one SQLite (the system's), so it is the library's default too
// while this lives.
class HoldingVfs {
 public:
  explicit HoldingVfs(std::string held) : held_(std::move(held)) {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "holding";
    vfs_.xOpen = &Open;
    the_ = this;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~HoldingVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
    the_ = nullptr;
  }
  HoldingVfs(const HoldingVfs&) = delete;
  HoldingVfs& operator=(const HoldingVfs&) = delete;

  void WaitUntilHolding() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return holding_; });
  }
  // Lets the held thread go once `done` is true, or after `most` at the
  // latest.
  void ReleaseWhen(const bool& done, std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, most, [&done] { return done; });
    released_ = true;
    changed_.notify_all();
  }
  // Sets `flag` and wakes ReleaseWhen.
  void Set(bool* flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    *flag = true;
    changed_.notify_all();
  }

 private:
  static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    HoldingVfs* self = the_;
    const std::string opened = name != nullptr ? name : "";
    if (self != nullptr && opened.size() >= self->held_.size() &&
        opened.compare(opened.size() - self->held_.size(), std::string::npos, self->held_) == 0) {
      std::unique_lock<std::mutex> lock(self->mutex_);
      self->holding_ = true;
      self->changed_.notify_all();
      self->changed_.wait(lock, [self] { return self->released_; });
    }
    return self->base_->xOpen(self->base_, name, file, flags, out_flags);
  }

  static HoldingVfs* the_;
  std::string held_;
  sqlite3_vfs* base_;
  sqlite3_vfs vfs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
};
HoldingVfs* HoldingVfs::the_ = nullptr;

// A fork while another thread is inside BTRCALL (here in the middle of an
// open, holding the library's lock) leaves the child free to call: the
// fork waits for that call to end, and the child's table, files and lock
// are as a whole call left them.
TEST_F(BtrcallTest, AForkWhileAnotherThreadIsInsideACallLeavesTheChildFreeToCall) {
  const std::string held = dir_.File("held.btr");
  test::MakeDataFile(held, test::FixtureSpec(), test::FixtureRecords());
  HoldingVfs vfs("held.btr");
  std::thread inside([&] {
    Caller c;
    EXPECT_EQ(c.Open(held), 0);
    EXPECT_EQ(c.Close(), 0);
  });
  vfs.WaitUntilHolding();
  // The call under way goes on once the fork has returned, or, when the
  // fork waits for it, after a moment: either way the fork begins with the
  // call under way.
  bool forked = false;
  std::thread releaser([&] { vfs.ReleaseWhen(forked, std::chrono::milliseconds(300)); });
  const pid_t child = ForkCalling([this] {
    Caller c;
    return c.Open(path_) == 0 && c.ReadFirst(1) == 0 && c.Number() == "0002" && c.Close() == 0;
  });
  vfs.Set(&forked);
  releaser.join();
  inside.join();
  EXPECT_EQ(Outcome(child), "");
}

// The same while another thread writes its line of WBTRV32_TRACE and the
// write waits (a pipe that nobody reads): the child's calls (untraced) go on.
TEST_F(BtrcallTest, AForkWhileAnotherThreadWritesTheTraceLeavesTheChildFreeToCall) {
  const std::string trace = dir_.File("trace.pipe");
  ASSERT_EQ(mkfifo(trace.c_str(), 0600), 0);
  // Read and written by this test alone, and full: a line written to it
  // waits until the test reads.
  const int full = open(trace.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const std::string bytes(4096, 'x');
  for (std::size_t size : {bytes.size(), std::size_t{1}}) {
    while (write(full, bytes.data(), size) > 0) {
    }
  }
  ASSERT_EQ(errno, EAGAIN);
  const int opened = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(opened, 0);
  ASSERT_GE(inotify_add_watch(opened, trace.c_str(), IN_OPEN), 0);
  const test::ScopedEnv tracing("WBTRV32_TRACE", trace.c_str());
  std::thread writer([this] {
    Caller c;
    EXPECT_EQ(c.Open(path_), 0);
    EXPECT_EQ(c.Close(), 0);
  });
  // The writer has opened the trace, and its line waits for room.
  char event[sizeof(inotify_event) + 256];
  ASSERT_GT(read(opened, event, sizeof event), 0);
  const pid_t child = ForkCalling([this] {
    unsetenv("WBTRV32_TRACE");
    Caller c;
    return c.Open(path_) == 0 && c.Close() == 0;
  });
  std::string outcome = Outcome(child);
  char drained[4096];
  while (read(full, drained, sizeof drained) > 0 || errno == EINTR) {
  }
  writer.join();
  close(opened);
  close(full);
  EXPECT_EQ(outcome, "");
}

}  // namespace
}  // namespace wbtrv32
