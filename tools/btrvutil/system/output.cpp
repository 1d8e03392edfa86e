/*
 * Two sinks behind one interface: one passes bytes straight to a stdio stream, the other gathers
 * them in a buffer over a staged file. For a file, Create() comes first, then any number of
 * writes, then Commit(), which flushes the buffer before it puts the file in place. Without that
 * last call the target path keeps what it had.
 */
#include "system/output.h"

#include <cerrno>
#include <cstring>

namespace btrvutil {
namespace {

// Large writes: an export is often many megabytes.
constexpr std::size_t kBufferSize = 1 << 16;

class StreamOutput : public Output {
 public:
  StreamOutput(std::FILE* stream, std::string what)
      : stream_(stream), what_(std::move(what)) {}

  bool Write(std::string_view bytes, std::string* error) override {
    // stdio may hold the bytes in its own buffer, so a full count here does not rule out a write
    // error that shows only in Flush().
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
      *error = what_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  bool Flush(std::string* error) override {
    if (std::fflush(stream_) != 0) {
      *error = what_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  std::FILE* stream_;
  std::string what_;
};

}  // namespace

Output::~Output() = default;

std::unique_ptr<Output> NewStreamOutput(std::FILE* stream, std::string what) {
  return std::make_unique<StreamOutput>(stream, std::move(what));
}

OutputFile::OutputFile(std::unique_ptr<wbtrv32::StagedFile> staged)
    : staged_(std::move(staged)) {
  buffer_.reserve(kBufferSize);
}

bool OutputFile::Create(Env* env, const std::string& path,
                        std::unique_ptr<OutputFile>* file, std::string* error) {
  FileInfo existing;
  // A failed Stat does not end the call; creating the staged file is then what succeeds or reports
  // the error.
  if (env->Stat(path, &existing).ok() && existing.kind != FileKind::kMissing &&
      existing.kind != FileKind::kRegular) {
    *error = path +
             (existing.kind == FileKind::kDirectory
                  ? ": is a folder"
                  : ": is not a regular file (a pipe, a device or a socket)") +
             "; give the name of a file to write";
    return false;
  }
  std::unique_ptr<wbtrv32::StagedFile> staged;
  const wbtrv32::Status s =
      wbtrv32::StagedFile::Create(env, path, "partial", &staged);
  if (!s.ok()) {
    *error = s.message();
    return false;
  }
  // The constructor is private, which std::make_unique could not reach.
  file->reset(new OutputFile(std::move(staged)));
  return true;
}

OutputFile::~OutputFile() = default;

bool OutputFile::Fail(const std::string& step, const wbtrv32::Status& s,
                      std::string* error) {
  *error = staged_->path() + ": " + step + ": " + s.message();
  return false;
}

bool OutputFile::Write(std::string_view bytes, std::string* error) {
  // With 65000 bytes buffered, 500 more are appended (65500 of 65536). A write of 1000 would make
  // 66000, so the 65000 go out first and the 1000 start the buffer afresh.
  if (buffer_.size() + bytes.size() <= kBufferSize) {
    buffer_.append(bytes);
    return true;
  }
  // The older bytes must leave before the new ones, or a large write that bypasses the buffer
  // would overtake them.
  if (!Flush(error)) return false;
  if (bytes.size() < kBufferSize) {
    buffer_.append(bytes);
    return true;
  }
  const wbtrv32::Status s = staged_->file()->Write(bytes);
  return s.ok() || Fail("write error", s, error);
}

// Hands the bytes to the staged file only; putting them in place is left to Commit().
bool OutputFile::Flush(std::string* error) {
  if (!buffer_.empty()) {
    const wbtrv32::Status s = staged_->file()->Write(buffer_);
    if (!s.ok()) return Fail("write error", s, error);
  }
  buffer_.clear();
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (!Flush(error)) return false;
  const wbtrv32::Status s =
      staged_->Commit(wbtrv32::StagedFile::Placement::kReplace);
  if (!s.ok()) *error = s.message();
  return s.ok();
}

}  // namespace btrvutil
