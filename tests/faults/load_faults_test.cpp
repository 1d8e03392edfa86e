// A load that is killed, interrupted, or runs out of space leaves its target
// exactly as it was, and says what happened when it can.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "wbtrv32/wbtrv32.h"

namespace faults {
namespace {

constexpr int kExisting = 50;      // records in the target before the load
constexpr int kLoaded = 300000;    // records in the input: a load of about a second

// Reads the file through BTRCALL in the order of key 0; returns the number
// of records, or -(status) when a call fails.
int CountThroughBtrcall(const std::string& path) {
  unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
  char key[255] = {};
  path.copy(key, sizeof key - 1);
  char data[280];
  int32_t length = sizeof data;
  int16_t s = BTRCALL(WBTRV32_OP_OPEN, block, data, &length, key, sizeof key, 0);
  if (s != 0) return -s;
  int count = 0;
  for (uint16_t op = WBTRV32_OP_READ_FIRST;; op = WBTRV32_OP_READ_NEXT) {
    length = sizeof data;
    s = BTRCALL(op, block, data, &length, key, 25, 0);
    if (s != 0) break;
    ++count;
  }
  BTRCALL(WBTRV32_OP_CLOSE, block, data, &length, key, 0, 0);
  return s == WBTRV32_STATUS_END_OF_FILE ? count : -s;
}

// The half-built file of a load into dir/name, or "" if there is none.
std::string LoadFile(const std::string& dir, const std::string& name) {
  for (const std::string& entry : ListDir(dir)) {
    if (entry.rfind("." + name + ".load-", 0) == 0) return dir + "/" + entry;
  }
  return "";
}

bool Exited(pid_t pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

class LoadFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeDataFile(target_, Records(1, kExisting)));
    ASSERT_NO_FATAL_FAILURE(WriteFixedInput(input_, 1000000, kLoaded));
    before_ = ReadBytes(target_);
  }

  std::vector<std::string> LoadCommand() const {
    return {BTRVUTIL_PATH, "load", target_, input_, "--format", "fixed"};
  }

  // The target holds its bytes and its records, and opens as before.
  void ExpectTargetUnchanged() {
    EXPECT_TRUE(ReadBytes(target_) == before_) << "the target's bytes changed";
    EXPECT_EQ(CountThroughBtrcall(target_), kExisting);
  }

  TempDir dir_;
  std::string target_ = dir_.File("t.btr");
  std::string input_ = dir_.File("input.fixed");
  std::string before_;
};

// When the load is interrupted: while it adds records (its half-built file
// still empty) or while it writes that file out.
enum class Phase { kAdding, kWriting };

struct Interruption {
  const char* name;
  int signal;
  Phase phase;
};

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class LoadInterruptedTest : public LoadFaultTest, public ::testing::WithParamInterface<Interruption> {};

TEST_P(LoadInterruptedTest, LeavesTheTargetAsItWas) {
  const Interruption& c = GetParam();
  // On a busy machine the phase may pass while this process waits for the
  // processor: then the load has finished, the target is put back, and the
  // load runs again.
  constexpr int kAttempts = 5;
  bool caught = false;
  int status = 0;
  std::string err;
  for (int attempt = 0; attempt < kAttempts && !caught; ++attempt) {
    if (attempt > 0) WriteBytes(target_, before_);
    Child child = Start(LoadCommand());
    ASSERT_GT(child.pid, 0);
    while (!caught && !Exited(child.pid)) {
      const std::string building = LoadFile(dir_.path(), "t.btr");
      struct stat st;
      if (!building.empty() && stat(building.c_str(), &st) == 0) {
        caught = c.phase == Phase::kAdding ? st.st_size == 0 : st.st_size > 0;
      }
      if (!caught) usleep(100);
    }
    if (caught) kill(child.pid, c.signal);
    Wait(child, &status, &err);
  }
  ASSERT_TRUE(caught) << "the load ended before it could be interrupted, " << kAttempts
                      << " times; stderr: " << err;

  if (c.signal == SIGKILL) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
    if (c.phase == Phase::kWriting && ReadBytes(target_) != before_) {
      // The kill may land between the final rename and the exit: then the
      // target must be the whole new file, never a mix.
      EXPECT_EQ(CountThroughBtrcall(target_), kExisting + kLoaded) << "the target is neither old nor new";
      return;
    }
  } else {
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << "; stderr: " << err;
    EXPECT_EQ(WEXITSTATUS(status), 130) << err;
    EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
    EXPECT_NE(err.find("unchanged"), std::string::npos) << err;
    EXPECT_EQ(LoadFile(dir_.path(), "t.btr"), "") << "the half-built file stayed behind";
  }
  ExpectTargetUnchanged();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LoadInterruptedTest,
    ::testing::Values(Interruption{"KillWhileAdding", SIGKILL, Phase::kAdding},
                      Interruption{"KillWhileWriting", SIGKILL, Phase::kWriting},
                      Interruption{"TermWhileAdding", SIGTERM, Phase::kAdding},
                      Interruption{"IntWhileAdding", SIGINT, Phase::kAdding}),
    [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

// A signal that arrives while the load builds its indexes and writes the new
// file still cancels it: the target is only replaced by the final rename.
INSTANTIATE_TEST_SUITE_P(
    SignalsWhileWriting, LoadInterruptedTest,
    ::testing::Values(Interruption{"TermWhileWriting", SIGTERM, Phase::kWriting},
                      Interruption{"IntWhileWriting", SIGINT, Phase::kWriting}),
    [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

// RLIMIT_FSIZE stops the load's writes at 2 MiB: with SIGXFSZ ignored the
// writes fail (EFBIG) and the load reports an error; by default the signal
// kills it.
TEST_F(LoadFaultTest, FileSizeLimitFailsTheLoadWithAnError) {
  int status = 0;
  std::string err;
  RunProgram(LoadCommand(), &status, &err, [] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{2 << 20, 2 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << "; stderr: " << err;
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
  EXPECT_NE(err.find("status 208"), std::string::npos) << err;
  EXPECT_NE(err.find("unchanged"), std::string::npos) << err;
  EXPECT_EQ(LoadFile(dir_.path(), "t.btr"), "") << "the half-built file stayed behind";
  ExpectTargetUnchanged();
}

TEST_F(LoadFaultTest, FileSizeSignalKillsTheLoadHarmlessly) {
  int status = 0;
  std::string err;
  RunProgram(LoadCommand(), &status, &err, [] {
    rlimit limit{2 << 20, 2 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "wait status " << status << ": " << err;
  ExpectTargetUnchanged();
}

// A file system that fills up: a 1 MiB tmpfs holding the target (about
// 40 KiB) cannot take the 30 MiB the load needs.
TEST_F(LoadFaultTest, FullFileSystemFailsTheLoadWithAnError) {
  std::string why;
  if (!PrivateMounts(&why)) {
    GTEST_SKIP() << why;
  }
  const std::string small = dir_.File("small");
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  if (!MountTmpfs(small, 1 << 20, &why)) {
    GTEST_SKIP() << why;
  }
  target_ = small + "/t.btr";
  ASSERT_NO_FATAL_FAILURE(MakeDataFile(target_, Records(1, kExisting)));
  before_ = ReadBytes(target_);

  int status = 0;
  std::string err;
  RunProgram(LoadCommand(), &status, &err);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << "; stderr: " << err;
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
  EXPECT_NE(err.find("disk is full"), std::string::npos) << err;
  EXPECT_NE(err.find("unchanged"), std::string::npos) << err;
  EXPECT_EQ(LoadFile(small, "t.btr"), "") << "the half-built file stayed behind and holds the space";
  ExpectTargetUnchanged();
}

}  // namespace
}  // namespace faults
