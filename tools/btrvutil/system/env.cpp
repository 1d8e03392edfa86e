// Env as the system gives it: the core's Env for files, and what btrvutil
// adds, written once over the system calls of os.h.
#include "system/env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "system/os.h"

namespace btrvutil {

BtrcallLibrary::~BtrcallLibrary() = default;
Env::Env(wbtrv32::Env* files) : wbtrv32::EnvWrapper(files) {}
Env::~Env() = default;

namespace {

// Owns one loaded library: the handle is held from construction and released in the destructor, so
// the pointer that btrcall() returns is good only while this object lives. A caller that keeps the
// pointer must keep the object too, as Recorder does with library_.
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

class SystemEnv : public Env {
 public:
  // The base gets the core's default Env for file work; the overrides below add the rest, mostly
  // by handing straight over to os.
  SystemEnv() : Env(wbtrv32::Env::Default()) {}

  std::vector<std::string> StartUp(int argc, char** argv) override {
    return os::StartUp(argc, argv);
  }

  bool StderrIsTerminal() override { return os::StderrIsTerminal(); }

  // On either failure *library is left as it was and *error begins with the path; only a library
  // that has a BTRCALL is handed out.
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
    // Loading can succeed without the export being found. No SystemLibrary owns the handle yet, so
    // it has to be unloaded here or it would stay loaded.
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

  std::string ExecutableFolder() override {
    std::string folder, name;
    wbtrv32::SplitPath(os::ExecutablePath(), &folder, &name);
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
  // The callback takes no argument, so it must reach its state through a global, as the recorder's
  // does through the_recorder.
  void AtFork(void (*child)()) override { os::AtFork(child); }
  std::string GetVariable(const char* name) override {
    return os::GetVariable(name);
  }
};

class MemoryFile : public ReadableFile {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}

  // Hands out the next bytes and still answers OK at the end, where *got is 0. With 10 bytes and a
  // size of 4, successive reads give 4, 4, 2 and then 0.
  wbtrv32::Status Read(char* buffer, std::size_t size,
                       std::size_t* got) override {
    *got = std::min(size, bytes_.size() - next_);
    std::memcpy(buffer, bytes_.data() + next_, *got);
    next_ += *got;
    return wbtrv32::Status::OK();
  }

 private:
  std::string bytes_;
  // Never passes bytes_.size(), so the subtraction in Read cannot wrap.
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
  // 0xA0 to 0xDF stay clear between the two ranges, so those bytes count as characters of their
  // own.
  for (unsigned byte = 0xE0; byte <= 0xFC; ++byte) lead.set(byte);
  return lead;
}

std::unique_ptr<ReadableFile> NewMemoryFile(std::string bytes) {
  return std::make_unique<MemoryFile>(std::move(bytes));
}

// Braced initialisers run left to right, so errno is taken before ThreadLastError is called and
// could change it.
ThreadErrors SaveThreadErrors() { return {errno, os::ThreadLastError()}; }

void RestoreThreadErrors(const ThreadErrors& errors) {
  // errno is set last, so that nothing this call does can overwrite it.
  os::SetThreadLastError(errors.last_error);
  errno = errors.error_number;
}

}  // namespace btrvutil
