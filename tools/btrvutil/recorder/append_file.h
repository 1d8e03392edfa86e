// The recorder's trace file: opened for appending, each record written in
// one system call, so that a record reaches the file as soon as it is
// written (a crash of the program loses none) and records of processes that
// share the file never interleave.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_RECORDER_APPEND_FILE_H_
#define BTRVTEST_TOOLS_BTRVUTIL_RECORDER_APPEND_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace btrvutil {

class AppendFile {
 public:
  // Opens (creating it if need be) the file at `path` for appending; never
  // truncates it. Null with *error naming the path and the reason on failure.
  static std::unique_ptr<AppendFile> Open(const std::string& path,
                                          std::string* error);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Appends `bytes` at the end of the file; false on a write error.
  bool Append(std::string_view bytes);

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_;
};

// The id of the calling process.
std::uint64_t CurrentProcessId();

// The value of the environment variable `name`, empty if it is unset: as
// UTF-8 on Windows (from the wide environment), as bytes on Linux.
std::string EnvironmentVariable(const char* name);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_RECORDER_APPEND_FILE_H_
