// The core's system seam on Linux: the one commit path (StagedFile), the
// writer's lock, and a load's looks at the interrupt.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "test_files.h"
#include "wbtrv32/bulk_loader.h"
#include "wbtrv32/data_file.h"
#include "wbtrv32/env.h"
#include "wbtrv32/staged_file.h"

namespace wbtrv32 {
namespace {

using test::ListDir;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

mode_t Umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// An Env that counts its looks at the interrupt and answers true from look
// `from` on (never for 0).
class InterruptFrom : public EnvWrapper {
 public:
  explicit InterruptFrom(uint64_t from) : EnvWrapper(Env::Default()), from_(from) {}
  bool Interrupted() override {
    ++looks_;
    return from_ != 0 && looks_ >= from_;
  }
  uint64_t looks() const { return looks_; }

 private:
  uint64_t from_;
  uint64_t looks_ = 0;
};

// The file that replaces another has its owner, group and permissions from
// its first byte (with reading and writing for its owner, so that SQLite
// can open it by name) and exactly its permissions once closed; a new file
// is private until closed, then gets what any new file gets. As root the
// owner is another user's.
TEST(StagedFileTest, IsPrivateWhileWrittenAndKeepsWhoMayReadTheFile) {
  TempDir dir;
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 12345 : ::geteuid();
  const gid_t group = root ? 12346 : ::getegid();
  struct Case {
    mode_t mode;         // of the file replaced; 0: none there
    mode_t while_written;
    mode_t after;
  };
  const mode_t mask = Umask();
  const Case cases[] = {
      {0600, 0600, 0600}, {0640, 0640, 0640}, {0444, 0644, 0444}, {0604, 0604, 0604},
      {0, 0600 & ~mask, 0666 & ~mask},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("f.btr");
    ::unlink(path.c_str());
    if (c.mode != 0) {
      WriteBytes(path, "old");
      ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    std::unique_ptr<StagedFile> staged;
    const Status s = StagedFile::Create(Env::Default(), path, "load", &staged);
    ASSERT_TRUE(s.ok()) << std::oct << c.mode << ": " << s.ToString();
    EXPECT_EQ(staged->temporary().rfind(dir.File(".f.btr.load-"), 0), 0u) << staged->temporary();
    struct stat st = StatOf(staged->temporary());
    EXPECT_EQ(st.st_mode & 07777, c.while_written) << std::oct << c.mode;
    if (c.mode != 0) {
      EXPECT_EQ(st.st_uid, owner) << std::oct << c.mode;
      EXPECT_EQ(st.st_gid, group) << std::oct << c.mode;
    }
    ASSERT_TRUE(staged->file()->Write("new").ok());
    ASSERT_TRUE(staged->Commit(StagedFile::Placement::kReplace).ok()) << std::oct << c.mode;
    EXPECT_EQ(ReadBytes(path), "new");
    st = StatOf(path);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.mode;
    if (c.mode != 0) {
      EXPECT_EQ(st.st_uid, owner) << std::oct << c.mode;
      EXPECT_EQ(st.st_gid, group) << std::oct << c.mode;
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"f.btr"}) << std::oct << c.mode;
  }
}

// A user who may write the folder but cannot give a file to the replaced
// file's owner is refused before anything is made: the replaced file would
// otherwise become this user's, and its owner could no longer read it.
TEST(StagedFileTest, RefusesAFileWhoseOwnerCannotBeKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a part as another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir.File("f.btr");
  WriteBytes(path, "root's");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    std::unique_ptr<StagedFile> staged;
    const Status s = StagedFile::Create(Env::Default(), path, "load", &staged);
    std::fprintf(stderr, "%s\n", s.ToString().c_str());
    _exit(s.code() == Status::Code::kNoPermission &&
                  s.message().find(": cannot create a file beside it: it belongs to user 0, group 0") !=
                      std::string::npos
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(ReadBytes(path), "root's");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"f.btr"});
}

// kNewOnly never replaces, not even a file that appeared after the staged
// file was made; a staged file that is not placed is removed.
TEST(StagedFileTest, NewOnlyRefusesAFileThatAppearedMeanwhile) {
  TempDir dir;
  const std::string path = dir.File("f.btr");
  {
    std::unique_ptr<StagedFile> staged;
    ASSERT_TRUE(StagedFile::Create(Env::Default(), path, "load", &staged).ok());
    WriteBytes(path, "theirs");
    const Status s = staged->Commit(StagedFile::Placement::kNewOnly);
    EXPECT_EQ(s.code(), Status::Code::kFileExists) << s.ToString();
    EXPECT_EQ(s.message().rfind(path + ": cannot put it in place: ", 0), 0u) << s.message();
    EXPECT_FALSE(staged->placed());
  }
  EXPECT_EQ(ReadBytes(path), "theirs");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"f.btr"});
}

// A failure after the move says what the move did: replaced the file that
// was there when the staged file was made, or put a file where there was
// none.
TEST(StagedFileTest, AFailureAfterTheMoveSaysWhetherAFileWasReplaced) {
  class FolderNotFlushed : public EnvWrapper {
   public:
    FolderNotFlushed() : EnvWrapper(Env::Default()) {}
    Status SyncFolderOf(const std::string&) override { return Status::IoError("Input/output error"); }
  } env;
  const struct {
    bool existing;
    const char* said;
  } cases[] = {{true, "replaced"}, {false, "put in place"}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File("f.btr");
    if (c.existing) WriteBytes(path, "old");
    std::unique_ptr<StagedFile> staged;
    ASSERT_TRUE(StagedFile::Create(&env, path, "load", &staged).ok());
    ASSERT_TRUE(staged->file()->Write("new").ok());
    const Status s = staged->Commit(StagedFile::Placement::kReplace);
    EXPECT_EQ(s.message(), path + ": " + c.said +
                               ", but its folder could not be flushed to disk (the new file may not survive a "
                               "crash): Input/output error")
        << c.said;
    EXPECT_TRUE(staged->placed()) << c.said;
    EXPECT_EQ(ReadBytes(path), "new") << c.said;
  }
}

// One writer at a time: a second is refused while the first holds the lock
// (LockForWriting waits, says so once, and gives up when interrupted); the
// lock file lives only while it is held.
TEST(WriterLockTest, KeepsASecondWriterOutUntilTheFirstIsDone) {
  TempDir dir;
  const std::string path = dir.File("f.btr");
  WriteBytes(path, "data");
  std::unique_ptr<FileLock> first;
  ASSERT_TRUE(LockForWriting(Env::Default(), path, {}, &first).ok());
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{".f.btr.lock", "f.btr"}));

  std::unique_ptr<FileLock> second;
  EXPECT_EQ(Env::Default()->LockFile(dir.File(".f.btr.lock"), &second).code(), Status::Code::kBusy);
  InterruptFrom interrupt(3);
  int waits = 0;
  const Status s = LockForWriting(&interrupt, path, [&] { ++waits; }, &second);
  EXPECT_EQ(s.code(), Status::Code::kCancelled) << s.ToString();
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(interrupt.looks(), 3u);
  EXPECT_FALSE(second);

  first.reset();
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"f.btr"});
  ASSERT_TRUE(LockForWriting(Env::Default(), path, [&] { ++waits; }, &second).ok());
  EXPECT_EQ(waits, 1);
  second.reset();
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"f.btr"});
}

// Every long step of a load looks at the interrupt often, not only between
// steps: copying the target's records (every 4096), sorting each key (every
// run of 65536 and every merge) and writing its copies (every window). An
// interrupt seen at any look ends the load with Cancelled and the target as
// it was.
TEST(LoadInterruptTest, EveryLongStepLooksAtTheInterrupt) {
  const test::ScopedEnv small_windows("WBTRV32_LOAD_MEMORY_KIB", "1024");
  TempDir dir;
  const std::string path = dir.File("f.btr");
  // FixtureSpec's records: key 0 the number in 4 bytes, key 1 a code whose
  // order is no run of the load order.
  auto record = [](int i) {
    std::string r(80, ' ');
    for (int b = 0; b < 4; ++b) r[static_cast<size_t>(b)] = static_cast<char>(i >> (24 - 8 * b));
    char code[16];
    std::snprintf(code, sizeof code, "%08d", (i * 7919) % 100000);
    r.replace(4, 8, code);
    return r;
  };
  constexpr int kExisting = 5000;
  constexpr int kAdded = 65000;  // 70000 records: two runs to sort per key
  std::vector<std::string> existing;
  for (int i = 1; i <= kExisting; ++i) existing.push_back(record(i));
  test::MakeDataFile(path, test::FixtureSpec(), existing);
  const std::string before = ReadBytes(path);

  // Copying the target's records looks every 4096 of them.
  {
    InterruptFrom interrupt(1);
    WriteOptions options;
    options.env = &interrupt;
    std::unique_ptr<BulkLoader> loader;
    EXPECT_EQ(BulkLoader::Begin(path, &loader, options).code(), Status::Code::kCancelled);
    EXPECT_EQ(interrupt.looks(), 1u);
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"f.btr"});

  // A commit looks before each run of a key's sort and each merge (two runs
  // and a merge per key) and at least once per window of key 1's copies
  // (5.6 MB of them in windows of 1 MiB), besides once per key and before
  // the rename.
  auto commit = [&](uint64_t from, uint64_t* looks) {
    InterruptFrom interrupt(from);
    WriteOptions options;
    options.env = &interrupt;
    std::unique_ptr<BulkLoader> loader;
    Status s = BulkLoader::Begin(path, &loader, options);
    for (int i = kExisting + 1; s.ok() && i <= kExisting + kAdded; ++i) s = loader->Add(record(i));
    const uint64_t looks_before = interrupt.looks();
    if (s.ok()) s = loader->Commit();
    *looks = interrupt.looks() - looks_before;
    return s;
  };
  uint64_t looks = 0;
  ASSERT_TRUE(commit(0, &looks).ok());
  EXPECT_GE(looks, 2u * 3 + 5'600'000 / (1 << 20) + 2) << "the commit looked at the interrupt only " << looks << " times";
  const std::string after = ReadBytes(path);
  WriteBytes(path, before);
  for (const uint64_t at : {uint64_t{1}, looks / 2, looks}) {
    uint64_t ignored = 0;
    // The looks before Commit's (Begin's, one per 4096 records) come first.
    const Status s = commit(kExisting / 4096 + at, &ignored);
    EXPECT_EQ(s.code(), Status::Code::kCancelled) << "look " << at << ": " << s.ToString();
    EXPECT_TRUE(ReadBytes(path) == before) << "look " << at;
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"f.btr"}) << "look " << at;
  }
  EXPECT_NE(after, before);
}

}  // namespace
}  // namespace wbtrv32
