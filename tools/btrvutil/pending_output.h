// An output file written whole or not at all: the bytes go to a temporary
// file beside it, which replaces it only once complete.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_PENDING_OUTPUT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_PENDING_OUTPUT_H_

#include <cstdio>
#include <memory>
#include <string>

namespace btrvutil {

class PendingOutput {
 public:
  // Creates the temporary file in `path`'s folder. Null with *error naming
  // the path and the reason on failure.
  static std::unique_ptr<PendingOutput> Create(const std::string& path,
                                               std::string* error);
  // Removes the temporary file unless Commit() succeeded.
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  std::FILE* stream() const { return stream_; }

  // Flushes and closes the temporary file and moves it to `path` (replacing
  // a file there). False with *error on failure: `path` is then unchanged.
  bool Commit(std::string* error);

 private:
  // The system's part (pending_output_posix.cpp, pending_output_win32.cpp),
  // beside Create: removing the temporary file, and moving it over `path`
  // in one step (false with *error naming `path` and the reason).
  static void RemoveTemporary(const std::string& temporary);
  static bool MoveIntoPlace(const std::string& temporary,
                            const std::string& path, std::string* error);

  PendingOutput(std::string path, std::string temporary, std::FILE* stream)
      : path_(std::move(path)),
        temporary_(std::move(temporary)),
        stream_(stream) {}

  std::string path_;
  std::string temporary_;
  std::FILE* stream_;
  bool committed_ = false;
};

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_PENDING_OUTPUT_H_
