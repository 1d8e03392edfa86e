// What the system Envs (env_posix.cpp, env_win32.cpp) share, written once in
// env.cpp: the temporary file's name, and the files that an interrupt which
// ends the process removes.
#ifndef WBTRV32_SRC_ENV_SHARED_H_
#define WBTRV32_SRC_ENV_SHARED_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "wbtrv32/status.h"

namespace wbtrv32::internal {

// ".NAME.ROLE-XXXXXX" in `folder` (which ends with its separator, or is
// empty), the six letters and digits taken from `random`: the one way a
// temporary file is named.
std::string TemporaryName(const std::string& folder, const std::string& name, const std::string& role,
                          uint64_t random);

// The files that an interrupt which ends the process removes (Env::
// CatchInterrupts): temporary files neither placed nor removed yet, and the
// lock files held. One for the process; every call takes its lock, so that
// the end never falls between a move and what it says.
class Leftovers {
 public:
  static Leftovers& Get();

  void Add(const std::string& path);
  // Removes the file at `path` and forgets it; *error is 0, or the system's
  // error code (errno, GetLastError) when it could not be removed.
  void Remove(const std::string& path, int* error = nullptr);
  // Runs `move` with no end of the process in between; once it succeeded
  // `from` is forgotten and a file counts as placed: the process is no
  // longer ended, since it no longer leaves everything as it was.
  Status Move(const std::string& from, const std::function<Status()>& move);

  // CatchInterrupts' scope: begins with `farewell` as the line to write.
  // Each returns how many scopes are open now: the system Env catches
  // interrupts while one is.
  int BeginScope(const std::string& farewell);
  int EndScope();

  // Ends the process as CatchInterrupts says, unless no scope is open or a
  // file was placed in the scope's time; then it returns.
  void EndInterrupted();

 private:
  Leftovers() = default;

  // Each system's own (env_posix.cpp, env_win32.cpp).
  static int UnlinkError(const std::string& path);
  // Writes `farewell` and a line feed to stderr and ends the process with
  // exit status 130, at once.
  [[noreturn]] static void Exit(const std::string& farewell);

  std::mutex mutex_;
  std::set<std::string> paths_;
  std::string farewell_;
  int scopes_ = 0;
  bool placed_ = false;
};

}  // namespace wbtrv32::internal

#endif  // WBTRV32_SRC_ENV_SHARED_H_
