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

OutputFile::OutputFile(Env* env, std::string path, std::string temporary,
                       std::unique_ptr<WritableFile> file)
    : env_(env),
      path_(std::move(path)),
      temporary_(std::move(temporary)),
      file_(std::move(file)) {
  buffer_.reserve(kBufferSize);
}

bool OutputFile::Create(Env* env, const std::string& path,
                        std::unique_ptr<OutputFile>* file, std::string* error) {
  FileInfo existing;
  std::string ignored;
  if (env->Stat(path, &existing, &ignored) &&
      existing.kind != FileKind::kMissing &&
      existing.kind != FileKind::kRegular) {
    *error = path +
             (existing.kind == FileKind::kDirectory
                  ? ": is a folder"
                  : ": is not a regular file (a pipe, a device or a socket)") +
             "; give the name of a file to write";
    return false;
  }
  std::string temporary;
  std::unique_ptr<WritableFile> writable;
  if (!env->CreateBeside(path, &temporary, &writable, error)) {
    *error = path + ": cannot create a file beside it: " + *error;
    return false;
  }
  file->reset(
      new OutputFile(env, path, std::move(temporary), std::move(writable)));
  return true;
}

OutputFile::~OutputFile() {
  if (committed_) return;
  file_.reset();
  std::string ignored;
  env_->RemoveFile(temporary_, &ignored);
}

bool OutputFile::Fail(const std::string& step, const std::string& reason,
                      std::string* error) {
  *error = path_ + ": " + step + ": " + reason;
  return false;
}

bool OutputFile::Write(std::string_view bytes, std::string* error) {
  if (buffer_.size() + bytes.size() <= kBufferSize) {
    buffer_.append(bytes);
    return true;
  }
  if (!Flush(error)) return false;
  if (bytes.size() < kBufferSize) {
    buffer_.append(bytes);
    return true;
  }
  std::string reason;
  return file_->Write(bytes, &reason) || Fail("write error", reason, error);
}

bool OutputFile::Flush(std::string* error) {
  std::string reason;
  if (!buffer_.empty() && !file_->Write(buffer_, &reason))
    return Fail("write error", reason, error);
  buffer_.clear();
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (!Flush(error)) return false;
  std::string reason;
  if (!file_->Sync(&reason))
    return Fail("cannot flush it to disk", reason, error);
  if (!file_->Close(&reason)) return Fail("cannot close it", reason, error);
  if (!env_->RenameFile(temporary_, path_, &reason))
    return Fail("cannot replace it", reason, error);
  committed_ = true;
  if (!env_->SyncFolderOf(path_, &reason)) {
    return Fail("replaced, but its folder could not be flushed to disk (the "
                "new file may not survive a crash)",
                reason, error);
  }
  return true;
}

}  // namespace btrvutil
