// Env as the system gives it, written once over the system calls of os.h,
// and what every Env shares.
#include "system/env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "system/os.h"

namespace btrvutil {

ReadableFile::~ReadableFile() = default;
WritableFile::~WritableFile() = default;
AppendFile::~AppendFile() = default;
BtrcallLibrary::~BtrcallLibrary() = default;
Env::~Env() = default;

namespace {

// An open file of the system's, closed (errors dropped) when destroyed
// unless Close() closed it first.
class SystemFile : public ReadableFile, public WritableFile, public AppendFile {
 public:
  explicit SystemFile(os::Handle handle) : handle_(handle) {}
  ~SystemFile() override {
    std::string ignored;
    if (open_) os::Close(handle_, &ignored);
  }

  bool Read(char* buffer, std::size_t size, std::size_t* got,
            std::string* error) override {
    return os::Read(handle_, buffer, size, got, error);
  }

  bool Write(std::string_view bytes, std::string* error) override {
    while (!bytes.empty()) {
      std::size_t done = 0;
      if (!os::Write(handle_, bytes.data(), bytes.size(), &done, error))
        return false;
      bytes.remove_prefix(done);
    }
    return true;
  }

  bool Append(std::string_view bytes, std::size_t* written,
              std::string* error) override {
    // One write of a file opened for appending: the system places it at the
    // end in one piece. A local regular file takes it whole unless the disk
    // is full; the rest is then not written, lest another process's line
    // fall between the two pieces.
    *written = 0;
    if (!os::Write(handle_, bytes.data(), bytes.size(), written, error))
      return false;
    if (*written == bytes.size()) return true;
    *error = "only " + std::to_string(*written) + " of " +
             std::to_string(bytes.size()) + " bytes written";
    return false;
  }

  bool Sync(std::string* error) override { return os::Sync(handle_, error); }

  bool Close(std::string* error) override {
    open_ = false;
    return os::Close(handle_, error);
  }

 private:
  os::Handle handle_;
  bool open_ = true;
};

class SystemLibrary : public BtrcallLibrary {
 public:
  SystemLibrary(void* library, BtrcallFunction btrcall)
      : library_(library), btrcall_(btrcall) {}
  ~SystemLibrary() override { os::UnloadBtrcall(library_); }
  BtrcallFunction btrcall() const override { return btrcall_; }

 private:
  void* library_;
  BtrcallFunction btrcall_;
};

// The folder part of `path` with its separator ("" for a bare name), and
// the name after it.
void SplitPath(const std::string& path, std::string* folder,
               std::string* name) {
  const std::size_t separator = path.find_last_of(os::kPathSeparators);
  *folder = separator == std::string::npos ? "" : path.substr(0, separator + 1);
  *name = separator == std::string::npos ? path : path.substr(separator + 1);
}

class SystemEnv : public Env {
 public:
  std::vector<std::string> StartUp(int argc, char** argv) override {
    return os::StartUp(argc, argv);
  }

  bool StderrIsTerminal() override { return os::StderrIsTerminal(); }

  bool Stat(const std::string& path, FileInfo* info,
            std::string* error) override {
    return os::Stat(path, info, error);
  }

  bool OpenForReading(const std::string& path,
                      std::unique_ptr<ReadableFile>* file,
                      std::string* error) override {
    os::Handle handle;
    if (!os::OpenForReading(path, &handle, error)) return false;
    *file = std::make_unique<SystemFile>(handle);
    return true;
  }

  bool CreateBeside(const std::string& path, std::string* temporary,
                    std::unique_ptr<WritableFile>* file,
                    std::string* error) override {
    std::string folder, name;
    SplitPath(path, &folder, &name);
    static const char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // A random name, never one that exists: a clash is rare and settled
    // by trying another.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::uint64_t random = os::RandomNumber();
      std::string candidate = folder + "." + name + ".partial-";
      for (int i = 0; i < 6; ++i, random /= 62)
        candidate += kLetters[random % 62];
      os::Handle handle;
      bool exists = false;
      if (!os::CreateNew(candidate, &handle, &exists, error)) {
        if (exists) continue;
        return false;
      }
      auto created = std::make_unique<SystemFile>(handle);
      // A file that is replaced keeps its permissions, set before any byte
      // is written, so that a private file's records are never open to
      // others.
      FileInfo target;
      std::string ignored;
      if (os::Stat(path, &target, &ignored) &&
          target.kind == FileKind::kRegular &&
          !os::CopyPermissions(path, candidate, handle, error)) {
        created.reset();
        os::Remove(candidate, &ignored);
        return false;
      }
      *temporary = candidate;
      *file = std::move(created);
      return true;
    }
    *error = "no free temporary name";
    return false;
  }

  bool OpenForAppending(const std::string& path,
                        std::unique_ptr<AppendFile>* file,
                        std::string* error) override {
    os::Handle handle;
    if (!os::OpenForAppending(path, &handle, error)) return false;
    *file = std::make_unique<SystemFile>(handle);
    return true;
  }

  bool RemoveFile(const std::string& path, std::string* error) override {
    return os::Remove(path, error);
  }

  bool RenameFile(const std::string& from, const std::string& to,
                  std::string* error) override {
    return os::Rename(from, to, error);
  }

  bool SyncFolderOf(const std::string& path, std::string* error) override {
    std::string folder, name;
    SplitPath(path, &folder, &name);
    return os::SyncFolder(folder, error);
  }

  bool LoadBtrcallLibrary(const std::string& path,
                          std::unique_ptr<BtrcallLibrary>* library,
                          std::string* error) override {
    void* loaded = nullptr;
    BtrcallFunction btrcall = nullptr;
    std::string reason;
    if (!os::LoadBtrcall(path, &loaded, &btrcall, &reason)) {
      *error = path + ": cannot load the library: " + reason;
      return false;
    }
    if (btrcall == nullptr) {
      os::UnloadBtrcall(loaded);
      *error = path + ": the library exports no BTRCALL: " + reason;
      return false;
    }
    *library = std::make_unique<SystemLibrary>(loaded, btrcall);
    return true;
  }

  bool ToLibraryPath(const std::string& name, std::string* bytes) override {
    return os::ToLibraryPath(name, bytes);
  }
  LeadBytes LibraryPathLeadBytes() override {
    return os::LibraryPathLeadBytes();
  }

  void CatchInterrupts() override { os::CatchInterrupts(); }
  bool Interrupted() override { return os::Interrupted(); }
  std::string ExecutableFolder() override {
    std::string folder, name;
    SplitPath(os::ExecutablePath(), &folder, &name);
    // Without its separator: the callers add their own.
    if (!folder.empty()) folder.pop_back();
    return folder;
  }
  std::string AbsolutePath(const std::string& path) override {
    return os::AbsolutePath(path);
  }
  std::string LibrarySearchVariable() override {
    return os::LibrarySearchVariable();
  }
  std::string BtrcallLibraryName() override { return os::BtrcallLibraryName(); }

  bool RunChild(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& environment,
                int* exit_status, std::string* error) override {
    return os::RunChild(args, environment, exit_status, error);
  }

  std::uint64_t ProcessId() override { return os::ProcessId(); }
  std::uint64_t RandomNumber() override { return os::RandomNumber(); }
  void AtFork(void (*child)()) override { os::AtFork(child); }
  std::string GetVariable(const char* name) override {
    return os::GetVariable(name);
  }
};

class MemoryFile : public ReadableFile {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}

  bool Read(char* buffer, std::size_t size, std::size_t* got,
            std::string*) override {
    *got = std::min(size, bytes_.size() - next_);
    std::memcpy(buffer, bytes_.data() + next_, *got);
    next_ += *got;
    return true;
  }

 private:
  std::string bytes_;
  std::size_t next_ = 0;
};

}  // namespace

Env* Env::Default() {
  static Env* env = new SystemEnv();
  return env;
}

LeadBytes Cp932LeadBytes() {
  LeadBytes lead;
  for (unsigned byte = 0x81; byte <= 0x9F; ++byte) lead.set(byte);
  for (unsigned byte = 0xE0; byte <= 0xFC; ++byte) lead.set(byte);
  return lead;
}

std::unique_ptr<ReadableFile> NewMemoryFile(std::string bytes) {
  return std::make_unique<MemoryFile>(std::move(bytes));
}

ThreadErrors SaveThreadErrors() { return {errno, os::ThreadLastError()}; }

void RestoreThreadErrors(const ThreadErrors& errors) {
  os::SetThreadLastError(errors.last_error);
  errno = errors.error_number;
}

}  // namespace btrvutil
