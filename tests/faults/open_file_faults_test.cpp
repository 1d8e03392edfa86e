// Data files that change under an open handle, read-only file systems, drive
// roots that do not exist, and a full pass in key order: clear statuses, no
// crash, and reading never changes a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "test_files.h"
#include "wbtrv32/data_file.h"
#include "wbtrv32/wbtrv32.h"

namespace faults {
namespace {

const std::set<int> kReadStatuses = {
    WBTRV32_STATUS_SUCCESS,     WBTRV32_STATUS_END_OF_FILE,       WBTRV32_STATUS_BAD_ARGUMENT,
    WBTRV32_STATUS_NOT_OPEN,    WBTRV32_STATUS_BAD_KEY_NUMBER,    WBTRV32_STATUS_NO_CURRENT_RECORD,
    WBTRV32_STATUS_KEY_CHANGED, WBTRV32_STATUS_DATA_BUFFER_SHORT, WBTRV32_STATUS_KEY_BUFFER_SHORT,
    WBTRV32_STATUS_DAMAGED,     WBTRV32_STATUS_IO_ERROR,          WBTRV32_STATUS_BUSY,
    WBTRV32_STATUS_INTERNAL};

// One position block and the buffers the program offers.
class Handle {
 public:
  int16_t Open(const std::string& path) {
    char key[255] = {};
    path.copy(key, sizeof key - 1);
    int32_t length = sizeof data_;
    return BTRCALL(WBTRV32_OP_OPEN, block_, data_, &length, key, sizeof key, 0);
  }
  int16_t Read(uint16_t op, int8_t key_number) {
    int32_t length = sizeof data_;
    const int16_t s = BTRCALL(op, block_, data_, &length, key_, sizeof key_, key_number);
    if (s == 0) record_.assign(data_, static_cast<std::size_t>(length));
    return s;
  }
  int16_t Close() {
    int32_t length = sizeof data_;
    return BTRCALL(WBTRV32_OP_CLOSE, block_, data_, &length, key_, sizeof key_, 0);
  }
  // Reads from the first record to the end; the records read, or nullopt
  // (and the failing status in *status) if a read fails.
  std::optional<std::vector<std::string>> Pass(int8_t key_number, int16_t* status) {
    std::vector<std::string> records;
    for (uint16_t op = WBTRV32_OP_READ_FIRST;; op = WBTRV32_OP_READ_NEXT) {
      *status = Read(op, key_number);
      if (*status != 0) break;
      records.push_back(record_);
    }
    if (*status != WBTRV32_STATUS_END_OF_FILE) return std::nullopt;
    return records;
  }
  const std::string& record() const { return record_; }

 private:
  unsigned char block_[WBTRV32_POSITION_BLOCK_SIZE] = {};
  char data_[280] = {};
  char key_[25] = {};
  std::string record_;
};

// What happens to the file while it is open, and what opening it afterwards
// answers.
struct Change {
  const char* name;
  std::function<void(const std::string& path, const std::string& dir)> apply;
  std::set<int> reopen;
};

void RenameOver(const std::string& from, const std::string& to) { ASSERT_EQ(rename(from.c_str(), to.c_str()), 0); }

// Opening as another user than root, for permission checks (root reads
// anything). Returns the open status, run in a child under uid/gid 65534
// when this process is root.
int OpenAsUser(const std::string& path) {
  if (geteuid() != 0) {
    Handle h;
    const int s = h.Open(path);
    if (s == 0) h.Close();
    return s;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    Handle h;
    _exit(h.Open(path) & 0xFF);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return -1;
  // Status numbers fit in 8 bits only modulo 256: 203 is 203.
  return WEXITSTATUS(status);
}

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class ChangedWhileOpenTest : public ::testing::TestWithParam<Change> {};

TEST_P(ChangedWhileOpenTest, ClearStatusesAndNoCrash) {
  const Change& c = GetParam();
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // reachable for the unprivileged opener
  const std::string path = dir.File("ahshnf.btr");
  ASSERT_NO_FATAL_FAILURE(MakeDataFile(path, Records(1, 300)));

  Handle h;
  ASSERT_EQ(h.Open(path), 0);
  ASSERT_EQ(h.Read(WBTRV32_OP_READ_FIRST, 1), 0);
  ASSERT_NO_FATAL_FAILURE(c.apply(path, dir.path()));

  // The rest of the pass, then a fresh one on the same handle: every status
  // is one the read operations document, and a pass ends.
  int16_t s = 0;
  int reads = 0;
  do {
    s = h.Read(WBTRV32_OP_READ_NEXT, 1);
    ASSERT_EQ(kReadStatuses.count(s), 1u) << "status " << s;
    if (s == 0) {
      EXPECT_EQ(h.record().size(), 96u);
    }
  } while (s == 0 && ++reads < 1000);
  EXPECT_NE(s, 0) << "read-next never ended";
  s = h.Read(WBTRV32_OP_READ_FIRST, 0);
  EXPECT_EQ(kReadStatuses.count(s), 1u) << "status " << s;
  EXPECT_EQ(h.Close(), 0);

  EXPECT_EQ(c.reopen.count(OpenAsUser(path)), 1u) << "reopen status " << OpenAsUser(path);
}

const Change kChanges[] = {
    {"Deleted",
     [](const std::string& path, const std::string&) { ASSERT_EQ(unlink(path.c_str()), 0); },
     {WBTRV32_STATUS_NOT_FOUND}},
    {"ReplacedByAnotherDataFile",
     [](const std::string& path, const std::string& dir) {
       ASSERT_NO_FATAL_FAILURE(MakeDataFile(dir + "/other.btr", Records(5000, 10)));
       RenameOver(dir + "/other.btr", path);
     },
     {WBTRV32_STATUS_SUCCESS}},
    {"ReplacedByText",
     [](const std::string& path, const std::string& dir) {
       ASSERT_NO_FATAL_FAILURE(WriteBytes(dir + "/other.txt", "G00001\t00000001\tnot a data file\n"));
       RenameOver(dir + "/other.txt", path);
     },
     {WBTRV32_STATUS_NOT_DATA_FILE}},
    {"TruncatedToNothing",
     [](const std::string& path, const std::string&) { ASSERT_EQ(truncate(path.c_str(), 0), 0); },
     {WBTRV32_STATUS_NOT_DATA_FILE}},
    {"TruncatedToHalf",
     [](const std::string& path, const std::string&) {
       struct stat st;
       ASSERT_EQ(stat(path.c_str(), &st), 0);
       ASSERT_EQ(truncate(path.c_str(), st.st_size / 2), 0);
     },
     {WBTRV32_STATUS_DAMAGED}},
    {"OverwrittenInPlace",
     [](const std::string& path, const std::string& dir) {
       ASSERT_NO_FATAL_FAILURE(MakeDataFile(dir + "/other.btr", Records(5000, 10)));
       ASSERT_NO_FATAL_FAILURE(WriteBytes(path, ReadBytes(dir + "/other.btr")));  // same inode
     },
     {WBTRV32_STATUS_SUCCESS}},
    {"MadeUnreadable",
     [](const std::string& path, const std::string&) { ASSERT_EQ(chmod(path.c_str(), 0), 0); },
     {WBTRV32_STATUS_NO_PERMISSION}},
};

INSTANTIATE_TEST_SUITE_P(Changes, ChangedWhileOpenTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// A data file on a read-only file system reads through, and stays as it is;
// btrvutil's writing commands fail with one clear line. Falls back to a
// read-only directory where mounting is not allowed (and that only works
// for a user other than root).
TEST(ReadOnlyFileSystemTest, ReadsWorkAndWritesFailClearly) {
  TempDir dir;
  const std::string ro = dir.File("ro");
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  std::string why;
  const bool mounted = PrivateMounts(&why) && MountTmpfs(ro, 4 << 20, &why);
  if (!mounted && geteuid() == 0) {
    GTEST_SKIP() << why << "; root writes into a read-only directory";
  }
  const std::string path = ro + "/ahshnf.btr";
  ASSERT_NO_FATAL_FAILURE(MakeDataFile(path, Records(1, 300)));
  const std::string before = ReadBytes(path);
  if (mounted) {
    ASSERT_TRUE(RemountReadOnly(ro, &why)) << why;
  } else {
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
  }

  Handle h;
  ASSERT_EQ(h.Open(path), 0);
  int16_t s = 0;
  for (int8_t key : {1, 0}) {
    auto records = h.Pass(key, &s);
    ASSERT_TRUE(records) << "key " << int(key) << ": status " << s;
    EXPECT_EQ(records->size(), 300u);
  }
  EXPECT_EQ(h.Close(), 0);
  EXPECT_TRUE(ReadBytes(path) == before);
  EXPECT_EQ(ListDir(ro), std::vector<std::string>{"ahshnf.btr"});

  const std::string input = dir.File("input.fixed");
  ASSERT_NO_FATAL_FAILURE(WriteFixedInput(input, 9000, 10));
  const std::vector<std::vector<std::string>> commands = {
      {BTRVUTIL_PATH, "load", path, input, "--format", "fixed"},
      {BTRVUTIL_PATH, "create", ro + "/new.btr", "--record-length", "96", "--key", "0:8"},
      {BTRVUTIL_PATH, "create", path, "--record-length", "96", "--key", "0:8", "--force"},
  };
  for (const auto& command : commands) {
    int status = 0;
    std::string err;
    RunProgram(command, &status, &err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << command[1] << ": wait status " << status;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << command[1] << ", one line: " << err;
    EXPECT_NE(err.find("status 20"), std::string::npos) << command[1] << ": " << err;
  }
  EXPECT_TRUE(ReadBytes(path) == before);
  EXPECT_EQ(ListDir(ro), std::vector<std::string>{"ahshnf.btr"});
}

// Drive paths whose drive has no root directory.
struct MissingRoot {
  const char* name;
  // Sets the environment for the case (in this process; children inherit it).
  std::function<void(const std::string& dir)> setup;
};

void PrintTo(const MissingRoot& c, std::ostream* os) { *os << c.name; }

class MissingDriveRootTest : public ::testing::TestWithParam<MissingRoot> {};

TEST_P(MissingDriveRootTest, OpenFailsClearly) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir.File("plain"), "a file, not a directory\n"));
  unsetenv("WBTRV32_DRIVE_E");
  setenv("XDG_DATA_HOME", dir.File("xdg").c_str(), 1);
  GetParam().setup(dir.path());
  const std::string name = "e:\\v4dat1\\ahshnf.btr";

  Handle h;
  const int16_t s = h.Open(name);
  EXPECT_TRUE(s == WBTRV32_STATUS_BAD_PATH || s == WBTRV32_STATUS_NOT_FOUND) << "status " << s;
  EXPECT_EQ(h.Read(WBTRV32_OP_READ_FIRST, 1), WBTRV32_STATUS_NOT_OPEN);
  EXPECT_EQ(h.Read(WBTRV32_OP_READ_NEXT, 1), WBTRV32_STATUS_NOT_OPEN);
  EXPECT_EQ(h.Close(), WBTRV32_STATUS_NOT_OPEN);

  for (const char* command : {"stat", "dump"}) {
    int status = 0;
    std::string err;
    RunProgram({BTRVUTIL_PATH, command, name}, &status, &err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << command << ": wait status " << status;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << command << ", one line: " << err;
    EXPECT_TRUE(err.find("status 201") != std::string::npos || err.find("status 202") != std::string::npos)
        << command << ": " << err;
  }
}

const MissingRoot kMissingRoots[] = {
    {"VariableNamesNothing", [](const std::string& dir) { setenv("WBTRV32_DRIVE_E", (dir + "/none").c_str(), 1); }},
    {"VariableNamesAFile", [](const std::string& dir) { setenv("WBTRV32_DRIVE_E", (dir + "/plain").c_str(), 1); }},
    {"VariableEmpty", [](const std::string&) { setenv("WBTRV32_DRIVE_E", "", 1); }},
    {"NoDefaultRoot", [](const std::string&) {}},
    {"NoHomeAtAll",
     [](const std::string&) {
       unsetenv("XDG_DATA_HOME");
       unsetenv("HOME");
     }},
};

INSTANTIATE_TEST_SUITE_P(Roots, MissingDriveRootTest, ::testing::ValuesIn(kMissingRoots),
                         [](const ::testing::TestParamInfo<MissingRoot>& info) { return std::string(info.param.name); });

// A damaged file, and where the damage must be caught: at open, or at the
// read that meets it, named by its position in the order of each key (the
// first of the batch that holds it), so that every record before it comes
// out as loaded and no pass ends early with END_OF_FILE. `btrvutil check`
// refuses each file too. A file without checksums (format 1) hands a
// damaged record out: its case says so, and check calls the file ok but
// without checksums.
//
// The files: 700 records (Records(1, 700)) in the current format, key 0 in
// load order (read from the records, batches at positions 1, 257 and 513),
// key 1 not (three copy chunks of 256, 256 and 188 records, and three order
// chunks, at the same positions); or tests/wbtrv32/data/format1-600.btr.
struct Damage {
  const char* name;
  std::function<void(const std::string& path)> apply;
  bool format1 = false;        // the format 1 file, else a new one
  int open = 0;                // what Open answers: 0 or DAMAGED
  uint64_t fails_at[2] = {};   // per key: the position whose read answers DAMAGED; 0: none
  uint64_t handed_out = 0;     // format 1: the damaged record's number, which reads hand out
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

std::function<void(const std::string&)> Sql(const char* sql) {
  return [sql](const std::string& path) { ASSERT_NO_FATAL_FAILURE(wbtrv32::test::Tamper(path, sql)); };
}

std::function<void(const std::string&)> Flip(const char* table, const char* column, const char* where, int byte) {
  return [=](const std::string& path) {
    ASSERT_NO_FATAL_FAILURE(wbtrv32::test::FlipBit(path, table, column, where, byte, 3));
  };
}

class DamagedFileTest : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFileTest, CaughtWhereItIsMet) {
  const Damage& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("ahshnf.btr");
  const wbtrv32::FileSpec layout = c.format1 ? wbtrv32::test::FixtureSpec() : FixtureLayout();
  const std::vector<std::string> records = c.format1 ? wbtrv32::test::Format1Records() : Records(1, 700);
  if (c.format1) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(path, ReadBytes(WBTRV32_TEST_DATA_DIR "/format1-600.btr")));
  } else {
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(path, records));
  }
  ASSERT_NO_FATAL_FAILURE(c.apply(path));

  Handle h;
  ASSERT_EQ(h.Open(path), c.open);
  for (int8_t key = 0; c.open == 0 && key < 2; ++key) {
    const std::vector<std::string> due = wbtrv32::test::InKeyOrder(layout, static_cast<size_t>(key), records);
    const uint64_t fails_at = c.fails_at[key];
    int16_t s = 0;
    std::vector<std::string> read;
    for (uint16_t op = WBTRV32_OP_READ_FIRST; read.size() <= due.size(); op = WBTRV32_OP_READ_NEXT) {
      s = h.Read(op, key);
      if (s != 0) break;
      read.push_back(h.record());
    }
    if (fails_at == 0) {
      EXPECT_EQ(s, WBTRV32_STATUS_END_OF_FILE) << "key " << int(key) << ", after " << read.size() << " records";
      EXPECT_EQ(read.size(), due.size()) << "key " << int(key);
    } else {
      EXPECT_EQ(s, WBTRV32_STATUS_DAMAGED) << "key " << int(key);
      EXPECT_EQ(read.size(), fails_at - 1) << "key " << int(key) << ": DAMAGED at the wrong read";
    }
    size_t wrong = 0;
    for (size_t i = 0; i < read.size() && i < due.size(); ++i) {
      if (read[i] == due[i]) continue;
      ++wrong;
      EXPECT_TRUE(c.handed_out != 0 && due[i] == records[c.handed_out - 1])
          << "key " << int(key) << ": a wrong record at position " << i + 1;
    }
    EXPECT_EQ(wrong, c.handed_out != 0 ? 1u : 0u) << "key " << int(key);
  }
  EXPECT_EQ(h.Close(), c.open == 0 ? 0 : WBTRV32_STATUS_NOT_OPEN);

  bool checksums = true;
  const wbtrv32::Status checked = wbtrv32::CheckDataFile(path, nullptr, &checksums);
  if (c.handed_out != 0) {
    EXPECT_TRUE(checked.ok()) << checked.ToString();
    EXPECT_FALSE(checksums);
  } else {
    EXPECT_EQ(checked.code(), wbtrv32::Status::Code::kDamaged) << checked.ToString();
  }
}

const Damage kDamages[] = {
    // The description, checked at open.
    {"RecordCountTooSmall", Sql("UPDATE wbtrv32_file SET record_count = 10"), false, WBTRV32_STATUS_DAMAGED},
    // Key 1's order.
    {"MissingChunk", Sql("DELETE FROM wbtrv32_order WHERE key_number = 1 AND chunk = 1"), false, 0, {0, 257}},
    {"EmptyFirstChunk", Sql("UPDATE wbtrv32_order SET seqs = x'' WHERE key_number = 1 AND chunk = 0"), false, 0,
     {0, 1}},
    {"NoOrderForKey", Sql("DELETE FROM wbtrv32_order WHERE key_number = 1"), false, 0, {0, 1}},
    {"ChunkRenumbered", Sql("UPDATE wbtrv32_order SET chunk = -1 WHERE key_number = 1 AND chunk = 0"), false, 0,
     {0, 1}},
    {"OrderChunkCutShort",
     Sql("UPDATE wbtrv32_order SET seqs = substr(seqs, 1, 400) WHERE key_number = 1 AND chunk = 1"), false, 0,
     {0, 257}},
    {"OrderBitFlipped", Flip("wbtrv32_order", "seqs", "key_number = 1 AND chunk = 2", 8), false, 0, {0, 513}},
    // Key 0's order, a run of the load order.
    {"OrderEntryPastTheRecords",
     Sql("UPDATE wbtrv32_order SET seqs = x'ffffff7f' || substr(seqs, 5) WHERE key_number = 0 AND chunk = 0"), false,
     0, {1, 0}},
    {"OrderChunksSwapped",
     Sql("UPDATE wbtrv32_order SET chunk = -1 WHERE key_number = 0 AND chunk = 0;"
         " UPDATE wbtrv32_order SET chunk = 0 WHERE key_number = 0 AND chunk = 1;"
         " UPDATE wbtrv32_order SET chunk = 1 WHERE key_number = 0 AND chunk = -1"),
     false, 0, {1, 0}},
    // Key 1's copies.
    {"MissingCopy", Sql("DELETE FROM wbtrv32_copies WHERE key_number = 1 AND chunk = 1"), false, 0, {0, 257}},
    {"NoCopies", Sql("DELETE FROM wbtrv32_copies"), false, 0, {0, 1}},
    {"CopyCutShort",
     Sql("UPDATE wbtrv32_copies SET records = substr(records, 1, 9600) WHERE key_number = 1 AND chunk = 2"), false, 0,
     {0, 513}},
    {"CopyOneRecordLonger",
     Sql("UPDATE wbtrv32_copies SET records = records || substr(records, 1, 96) WHERE key_number = 1 AND chunk = 2"),
     false, 0, {0, 513}},
    {"CopyMovedToAnotherChunk", Sql("UPDATE wbtrv32_copies SET chunk = 7 WHERE key_number = 1 AND chunk = 0"), false,
     0, {0, 1}},
    {"CopyOfTheWrongKey", Sql("UPDATE wbtrv32_copies SET key_number = 0 WHERE key_number = 1 AND chunk = 0"), false,
     0, {0, 1}},
    {"CopyBitFlipped", Flip("wbtrv32_copies", "records", "key_number = 1 AND chunk = 1", 5000), false, 0, {0, 257}},
    {"CopiesSwapped",
     Sql("UPDATE wbtrv32_copies SET chunk = -1 WHERE key_number = 1 AND chunk = 0;"
         " UPDATE wbtrv32_copies SET chunk = 0 WHERE key_number = 1 AND chunk = 1;"
         " UPDATE wbtrv32_copies SET chunk = 1 WHERE key_number = 1 AND chunk = -1"),
     false, 0, {0, 1}},
    // The records, which key 0 reads in runs; key 1 reads its copies.
    {"RunRecordMissing", Sql("DELETE FROM wbtrv32_records WHERE seq = 300"), false, 0, {257, 0}},
    {"RunRecordCutShort", Sql("UPDATE wbtrv32_records SET data = substr(data, 1, 50) WHERE seq = 520"), false, 0,
     {513, 0}},
    {"RunRecordAsText", Sql("UPDATE wbtrv32_records SET data = CAST(data AS TEXT) WHERE seq = 2"), false, 0, {1, 0}},
    {"RecordBitFlipped", Flip("wbtrv32_records", "data", "seq = 300", 40), false, 0, {257, 0}},
    // Format 1 has no checksums: both keys' passes hand record 300 out.
    {"Format1RecordBitFlipped", Flip("wbtrv32_records", "data", "seq = 300", 40), true, 0, {0, 0}, 300},
};

INSTANTIATE_TEST_SUITE_P(Damages, DamagedFileTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Two handles reading the same file through in the order of each key, across
// several chunks of the index, leave its bytes, its modification time and its
// directory as they were.
TEST(KeyOrderPassTest, LeavesTheFileUnchanged) {
  TempDir dir;
  const std::string path = dir.File("ahshnf.btr");
  ASSERT_NO_FATAL_FAILURE(MakeDataFile(path, Records(1, 700)));
  struct stat st_before;
  ASSERT_EQ(stat(path.c_str(), &st_before), 0);
  const std::string before = ReadBytes(path);
  const std::vector<std::string> names = ListDir(dir.path());

  Handle a, b;
  ASSERT_EQ(a.Open(path), 0);
  ASSERT_EQ(b.Open(path), 0);
  int16_t s = 0;
  auto by_code = a.Pass(1, &s);
  ASSERT_TRUE(by_code) << "status " << s;
  auto by_number = b.Pass(0, &s);
  ASSERT_TRUE(by_number) << "status " << s;
  EXPECT_EQ(by_code->size(), 700u);
  EXPECT_EQ(by_number->size(), 700u);
  EXPECT_TRUE(*by_number == Records(1, 700));  // key 0 is the number: load order
  EXPECT_EQ(a.Close(), 0);
  EXPECT_EQ(b.Close(), 0);

  struct stat st_after;
  ASSERT_EQ(stat(path.c_str(), &st_after), 0);
  EXPECT_TRUE(ReadBytes(path) == before) << "the file's bytes changed";
  EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
  EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
  EXPECT_EQ(ListDir(dir.path()), names);
}

}  // namespace
}  // namespace faults
