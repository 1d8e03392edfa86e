// Where a command's bytes go: standard output, or an output file that is
// written whole or not at all and survives a crash once it is in place.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_OUTPUT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_OUTPUT_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "system/env.h"
#include "wbtrv32/staged_file.h"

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

// A file that replaces `path` only once complete, buffered, over the core's
// one commit path (wbtrv32::StagedFile, ".NAME.partial-XXXXXX" beside
// `path`): the output of a replaced file keeps its owner and permissions
// and is private while written. Errors name `path` and the step that
// failed.
class OutputFile : public Output {
 public:
  // Creates the file beside `path`. Refuses a `path` that is there but is
  // not a regular file: the move would put a file in place of a folder, a
  // pipe or a device. Nothing is created on failure.
  static bool Create(Env* env, const std::string& path,
                     std::unique_ptr<OutputFile>* file, std::string* error);
  // Removes the file beside `path` unless Commit() moved it.
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Write(std::string_view bytes, std::string* error) override;
  bool Flush(std::string* error) override;

  // Writes what is buffered and commits the file
  // (wbtrv32::StagedFile::Commit): atomic and durable. On failure `path` is
  // as it was, but for a failed flush of the folder, the last step: the new
  // file is then in place, and *error says that it may not survive a crash
  // of the system.
  bool Commit(std::string* error);

 private:
  explicit OutputFile(std::unique_ptr<wbtrv32::StagedFile> staged);
  bool Fail(const std::string& step, const wbtrv32::Status& s,
            std::string* error);

  std::unique_ptr<wbtrv32::StagedFile> staged_;
  std::string buffer_;
};

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_OUTPUT_H_
