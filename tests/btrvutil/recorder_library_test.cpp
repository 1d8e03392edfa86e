// The call recorder as a program meets it: the built recorder library
// (libwbtrv32.so in lib/recorder/) loaded by its path, its BTRCALL called,
// in front of a target of the test's own (recorder_target.c). Each case
// runs in a process of its own, made by fork from the test's one thread,
// since the recorder is made once per process, at its first call.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "temp_files.h"
#include "wbtrv32/wbtrv32.h"

namespace {

using btrv_test::ReadBytes;
using btrv_test::TempDir;

using Btrcall = int16_t(WBTRV32_CALLCONV*)(uint16_t, void*, void*, int32_t*, void*, uint8_t, int8_t);

// Seconds a process of a case may take: one left waiting for ever (for a
// lock or a guard that a thread it does not have holds) is ended by
// SIGALRM, and the case says so.
constexpr unsigned kPatience = 20;

// What the wait status of a child says, "" for exit 0.
std::string Ended(int status) {
  if (WIFSIGNALED(status)) {
    return WTERMSIG(status) == SIGALRM ? "waited for ever (ended by SIGALRM)"
                                       : "ended by signal " + std::to_string(WTERMSIG(status));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
}

// Runs `body` in a child made by fork and returns what it reported ("" for
// all as expected) or how it ended.
std::string InChild(const std::function<std::string()>& body) {
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    alarm(kPatience);
    const std::string said = body();
    for (std::size_t at = 0; at < said.size();) {
      const ssize_t n = write(report[1], said.data() + at, said.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(report[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  close(report[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "no child";
  const std::string ended = Ended(status);
  return ended.empty() ? said : said + ended;
}

// The recorder's BTRCALL, loaded by its path (nullptr with *error).
Btrcall LoadRecorder(std::string* error) {
  void* library = dlopen(RECORDER_PATH, RTLD_NOW | RTLD_LOCAL);
  void* symbol = library != nullptr ? dlsym(library, "BTRCALL") : nullptr;
  if (symbol == nullptr) *error = dlerror();
  return reinterpret_cast<Btrcall>(symbol);
}

// The processes (the proc= fields) and calls of a trace.
struct TraceParts {
  std::set<std::string> processes;
  std::size_t calls = 0;
};
TraceParts PartsOf(const std::string& trace) {
  TraceParts parts;
  for (std::size_t at = trace.find("call proc="); at != std::string::npos; at = trace.find("call proc=", at + 1)) {
    parts.processes.insert(trace.substr(at + 10, 16));
    ++parts.calls;
  }
  return parts;
}

class RecorderLibraryTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string trace_ = dir_.File("calls.trace");
};

// After a call, errno is what the target left: the recorder's own work (a
// trace on a full disk answers ENOSPC, a trace it cannot open) never shows,
// on the first call (which loads the target) or any later one.
TEST_F(RecorderLibraryTest, TheCallerFindsErrnoAsTheTargetLeftIt) {
  struct Case {
    const char* what;
    std::string trace;
    bool target_sets;  // the target sets errno (to 7), or leaves it
  };
  const std::vector<Case> cases = {
      {"a trace that takes the calls", trace_, true},
      {"a full disk under the trace", "/dev/full", true},
      {"a full disk, a target that leaves errno", "/dev/full", false},
      {"a trace that cannot be opened", dir_.path(), true},
  };
  for (const Case& c : cases) {
    const std::string said = InChild([&c] {
      setenv("WBTRV32_RECORD_TARGET", RECORDER_TARGET_PATH, 1);
      setenv("WBTRV32_RECORD_TO", c.trace.c_str(), 1);
      std::string error;
      const Btrcall btrcall = LoadRecorder(&error);
      if (btrcall == nullptr) return error;
      std::string said;
      for (int call = 1; call <= 2; ++call) {
        unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
        char data[8] = {};
        char key[8] = {};
        std::int32_t length = 7;
        errno = 77;  // the caller's, before the call
        const int16_t status =
            btrcall(WBTRV32_OP_READ_FIRST, block, data, c.target_sets ? &length : nullptr, key, 8, 0);
        const int after = errno;
        const int expected = c.target_sets ? 7 : 77;
        if (status != 0 || after != expected) {
          said += "call " + std::to_string(call) + ": status " + std::to_string(status) + ", errno " +
                  std::to_string(after) + " (expected " + std::to_string(expected) + "); ";
        }
      }
      return said;
    });
    EXPECT_EQ(said, "") << c.what;
  }
  EXPECT_EQ(PartsOf(ReadBytes(trace_)).calls, 2u);
}

// A child made by fork at any moment can call: while another thread's first
// call is loading the target (nothing is held across the load: the child
// makes a recorder of its own), or while another thread is inside the
// target. The child records as a process of its own.
TEST_F(RecorderLibraryTest, AChildForkedAtAnyMomentCanCall) {
  enum class Moment { kLoadingTheTarget, kInsideTheTarget };
  for (const Moment moment : {Moment::kLoadingTheTarget, Moment::kInsideTheTarget}) {
    const char* what = moment == Moment::kLoadingTheTarget ? "loading the target" : "inside the target";
    std::remove(trace_.c_str());
    const std::string said = InChild([this, moment] {
      // The other thread says on `there` that it has come to the moment, and
      // goes on when a byte comes on `go`.
      int there[2], go[2];
      if (pipe(there) != 0 || pipe(go) != 0) return std::string("no pipe");
      const std::string fds = std::to_string(there[1]) + " " + std::to_string(go[0]);
      setenv("WBTRV32_RECORD_TARGET", RECORDER_TARGET_PATH, 1);
      setenv("WBTRV32_RECORD_TO", trace_.c_str(), 1);
      if (moment == Moment::kLoadingTheTarget) {
        setenv("RECORDER_TARGET_LOADING", (std::to_string(getpid()) + " " + fds).c_str(), 1);
      } else {
        setenv("RECORDER_TARGET_INSIDE", fds.c_str(), 1);
      }
      std::string error;
      const Btrcall btrcall = LoadRecorder(&error);
      if (btrcall == nullptr) return error;
      const auto call = [btrcall](std::uint16_t operation) {
        unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
        return btrcall(operation, block, nullptr, nullptr, nullptr, 0, 0);
      };
      if (moment == Moment::kInsideTheTarget && call(WBTRV32_OP_CLOSE) != 0) return std::string("no first call");
      std::thread other([&] { call(moment == Moment::kLoadingTheTarget ? WBTRV32_OP_CLOSE : 50); });
      char byte;
      if (read(there[0], &byte, 1) != 1) return std::string("the other thread did not get there");
      const pid_t child = fork();
      if (child == 0) {
        alarm(kPatience);
        _exit(call(WBTRV32_OP_CLOSE) == 0 ? 0 : 1);
      }
      int status = 0;
      const bool waited = waitpid(child, &status, 0) == child;
      if (write(go[1], "x", 1) != 1) return std::string("cannot let the other thread go");
      other.join();
      if (!waited) return std::string("no child");
      const std::string ended = Ended(status);
      return ended.empty() ? ended : "the child's call " + ended;
    });
    EXPECT_EQ(said, "") << what;
    const TraceParts parts = PartsOf(ReadBytes(trace_));
    EXPECT_EQ(parts.processes.size(), 2u) << what << ":\n" << ReadBytes(trace_);
    EXPECT_EQ(parts.calls, moment == Moment::kLoadingTheTarget ? 2u : 3u) << what;
  }
}

}  // namespace
