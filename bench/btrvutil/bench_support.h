// What btrvutil's benchmarks share: a fixed-seed generator for their input
// files, and a timed run of a child process.
#ifndef BTRVTEST_BENCH_BTRVUTIL_BENCH_SUPPORT_H_
#define BTRVTEST_BENCH_BTRVUTIL_BENCH_SUPPORT_H_

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace btrv_bench {

// A fixed-seed generator: the same file on every run.
struct Lcg {
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  std::uint32_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

// Runs args (args[0] a path) with stdin from /dev/null and stdout to `out`
// ("/dev/null" if empty); the wall time in seconds, or a negative number if it
// could not run or did not exit 0 (said on stderr). With `max_rss_kib`, the
// child's peak resident memory in KiB.
inline double TimeRunWithMemory(const std::vector<std::string>& args, const std::string& out, long* max_rss_kib) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);  // else the child writes this program's pending output again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::freopen("/dev/null", "r", stdin);
    std::freopen(out.empty() ? "/dev/null" : out.c_str(), "w", stdout);
    execv(argv[0], argv.data());
    std::perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  if (max_rss_kib != nullptr) *max_rss_kib = usage.ru_maxrss;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s %s failed\n", args[0].c_str(), args.size() > 1 ? args[1].c_str() : "");
    return -1;
  }
  return elapsed.count();
}

inline double TimeRun(const std::vector<std::string>& args, const std::string& out = "") {
  return TimeRunWithMemory(args, out, nullptr);
}

}  // namespace btrv_bench

#endif  // BTRVTEST_BENCH_BTRVUTIL_BENCH_SUPPORT_H_
