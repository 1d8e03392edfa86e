// Where a command's bytes go: standard output, or an output file that is
// written whole or not at all and survives a crash once it is in place.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_OUTPUT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_OUTPUT_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "system/env.h"

namespace btrvutil {

class Output {
 public:
  virtual ~Output();
  // False with *error on a write error.
  virtual bool Write(std::string_view bytes, std::string* error) = 0;
  // Hands on what is buffered; false with *error on a write error.
  virtual bool Flush(std::string* error) = 0;
};

// A stdio stream that the output does not own (stdout, a test's tmpfile).
// Its errors read "<what>: <the system's words>".
std::unique_ptr<Output> NewStreamOutput(std::FILE* stream, std::string what);

// A file that replaces `path` only once complete: the bytes go to a new
// file beside it (Env::CreateBeside), which Commit() moves over `path`.
// Errors name `path` and the step that failed.
class OutputFile : public Output {
 public:
  // Creates the file beside `path`. Refuses a `path` that is there but is
  // not a regular file: the move would put a file in place of a folder, a
  // pipe or a device. Nothing is created on failure.
  static bool Create(Env* env, const std::string& path,
                     std::unique_ptr<OutputFile>* file, std::string* error);
  // Removes the file beside `path` unless Commit() succeeded.
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Write(std::string_view bytes, std::string* error) override;
  bool Flush(std::string* error) override;

  // Writes what is buffered, flushes the file to the disk, closes it, moves
  // it over `path` and flushes the folder's entries: atomic and durable, at
  // the cost of one flush of the file and one of its folder. On failure
  // `path` is as it was, but for a failed flush of the folder, the last
  // step: the new file is then in place, and *error says that it may not
  // survive a crash of the system.
  bool Commit(std::string* error);

 private:
  OutputFile(Env* env, std::string path, std::string temporary,
             std::unique_ptr<WritableFile> file);
  bool Fail(const std::string& step, const std::string& reason,
            std::string* error);

  Env* env_;
  std::string path_;
  std::string temporary_;
  std::unique_ptr<WritableFile> file_;
  std::string buffer_;
  bool committed_ = false;
};

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_OUTPUT_H_
