#include "system/fault_env.h"

#include <new>

namespace btrvutil {
namespace {

using Op = FaultEnv::Op;

class FaultReadableFile : public ReadableFile {
 public:
  FaultReadableFile(FaultEnv* env, std::unique_ptr<ReadableFile> base)
      : env_(env), base_(std::move(base)) {}

  bool Read(char* buffer, std::size_t size, std::size_t* got,
            std::string* error) override {
    FaultEnv::Fault fault;
    if (env_->Meets(Op::kRead, &fault)) {
      *got = 0;
      *error = fault.error;
      return false;
    }
    return base_->Read(buffer, size, got, error);
  }

 private:
  FaultEnv* env_;
  std::unique_ptr<ReadableFile> base_;
};

class FaultWritableFile : public WritableFile {
 public:
  FaultWritableFile(FaultEnv* env, std::unique_ptr<WritableFile> base)
      : env_(env), base_(std::move(base)) {}

  bool Write(std::string_view bytes, std::string* error) override {
    FaultEnv::Fault fault;
    if (env_->Meets(Op::kWrite, &fault)) {
      if (fault.written > 0)
        base_->Write(bytes.substr(0, fault.written), error);
      *error = fault.error;
      return false;
    }
    return base_->Write(bytes, error);
  }

  bool Sync(std::string* error) override {
    FaultEnv::Fault fault;
    if (env_->Meets(Op::kSync, &fault)) {
      *error = fault.error;
      return false;
    }
    return base_->Sync(error);
  }

  bool Close(std::string* error) override {
    FaultEnv::Fault fault;
    if (env_->Meets(Op::kClose, &fault)) {
      std::string ignored;
      base_->Close(&ignored);
      *error = fault.error;
      return false;
    }
    return base_->Close(error);
  }

 private:
  FaultEnv* env_;
  std::unique_ptr<WritableFile> base_;
};

class FaultAppendFile : public AppendFile {
 public:
  FaultAppendFile(FaultEnv* env, std::unique_ptr<AppendFile> base)
      : env_(env), base_(std::move(base)) {}

  bool Append(std::string_view bytes, std::size_t* written,
              std::string* error) override {
    FaultEnv::Fault fault;
    if (env_->Meets(Op::kAppend, &fault)) {
      *written = 0;
      if (fault.written > 0)
        base_->Append(bytes.substr(0, fault.written), written, error);
      *error = fault.error;
      return false;
    }
    return base_->Append(bytes, written, error);
  }

 private:
  FaultEnv* env_;
  std::unique_ptr<AppendFile> base_;
};

}  // namespace

FaultEnv::FaultEnv(Env* base) : base_(base) {}

void FaultEnv::Fail(Op op, int nth, Fault fault, bool every_later) {
  std::lock_guard<std::mutex> lock(mutex_);
  planned_.insert({op, Planned{nth, std::move(fault), every_later}});
}

std::vector<Op> FaultEnv::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int FaultEnv::count(Op op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (Op call : calls_) n += call == op;
  return n;
}

const char* FaultEnv::Name(Op op) {
  switch (op) {
    case Op::kStat: return "stat";
    case Op::kOpenForReading: return "open for reading";
    case Op::kRead: return "read";
    case Op::kCreateBeside: return "create beside";
    case Op::kWrite: return "write";
    case Op::kSync: return "sync";
    case Op::kClose: return "close";
    case Op::kOpenForAppending: return "open for appending";
    case Op::kAppend: return "append";
    case Op::kRemoveFile: return "remove";
    case Op::kRenameFile: return "rename";
    case Op::kSyncFolder: return "sync folder";
    case Op::kLoadLibrary: return "load library";
    case Op::kRunChild: return "run child";
  }
  return "?";
}

bool FaultEnv::Meets(Op op, Fault* fault) {
  bool met = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(op);
    const auto range = planned_.equal_range(op);
    for (auto it = range.first; it != range.second;) {
      Planned& planned = it->second;
      if (planned.countdown > 1) {
        --planned.countdown;
        ++it;
        continue;
      }
      if (!met) {
        *fault = planned.fault;
        met = true;
      }
      it = planned.every_later ? std::next(it) : planned_.erase(it);
    }
  }
  if (!met) return false;
  if (fault->before) fault->before();
  if (fault->throws) throw std::bad_alloc();
  return fault->fails;
}

std::vector<std::string> FaultEnv::StartUp(int argc, char** argv) {
  return base_->StartUp(argc, argv);
}

bool FaultEnv::StderrIsTerminal() { return false; }

bool FaultEnv::Stat(const std::string& path, FileInfo* info,
                    std::string* error) {
  Fault fault;
  if (Meets(Op::kStat, &fault)) {
    *error = fault.error;
    return false;
  }
  return base_->Stat(path, info, error);
}

bool FaultEnv::OpenForReading(const std::string& path,
                              std::unique_ptr<ReadableFile>* file,
                              std::string* error) {
  Fault fault;
  if (Meets(Op::kOpenForReading, &fault)) {
    *error = fault.error;
    return false;
  }
  std::unique_ptr<ReadableFile> base;
  if (!base_->OpenForReading(path, &base, error)) return false;
  *file = std::make_unique<FaultReadableFile>(this, std::move(base));
  return true;
}

bool FaultEnv::CreateBeside(const std::string& path, std::string* temporary,
                            std::unique_ptr<WritableFile>* file,
                            std::string* error) {
  Fault fault;
  if (Meets(Op::kCreateBeside, &fault)) {
    *error = fault.error;
    return false;
  }
  std::unique_ptr<WritableFile> base;
  if (!base_->CreateBeside(path, temporary, &base, error)) return false;
  *file = std::make_unique<FaultWritableFile>(this, std::move(base));
  return true;
}

bool FaultEnv::OpenForAppending(const std::string& path,
                                std::unique_ptr<AppendFile>* file,
                                std::string* error) {
  Fault fault;
  if (Meets(Op::kOpenForAppending, &fault)) {
    *error = fault.error;
    return false;
  }
  std::unique_ptr<AppendFile> base;
  if (!base_->OpenForAppending(path, &base, error)) return false;
  *file = std::make_unique<FaultAppendFile>(this, std::move(base));
  return true;
}

bool FaultEnv::RemoveFile(const std::string& path, std::string* error) {
  Fault fault;
  if (Meets(Op::kRemoveFile, &fault)) {
    *error = fault.error;
    return false;
  }
  return base_->RemoveFile(path, error);
}

bool FaultEnv::RenameFile(const std::string& from, const std::string& to,
                          std::string* error) {
  Fault fault;
  if (Meets(Op::kRenameFile, &fault)) {
    *error = fault.error;
    return false;
  }
  return base_->RenameFile(from, to, error);
}

bool FaultEnv::SyncFolderOf(const std::string& path, std::string* error) {
  Fault fault;
  if (Meets(Op::kSyncFolder, &fault)) {
    *error = fault.error;
    return false;
  }
  return base_->SyncFolderOf(path, error);
}

bool FaultEnv::LoadBtrcallLibrary(const std::string& path,
                                  std::unique_ptr<BtrcallLibrary>* library,
                                  std::string* error) {
  Fault fault;
  if (Meets(Op::kLoadLibrary, &fault)) {
    *error = path + ": cannot load the library: " + fault.error;
    return false;
  }
  return base_->LoadBtrcallLibrary(path, library, error);
}

bool FaultEnv::ToLibraryPath(const std::string& name, std::string* bytes) {
  return base_->ToLibraryPath(name, bytes);
}

LeadBytes FaultEnv::LibraryPathLeadBytes() {
  return base_->LibraryPathLeadBytes();
}

void FaultEnv::CatchInterrupts() {}  // the test's process keeps its own

bool FaultEnv::Interrupted() { return false; }

std::string FaultEnv::ExecutableFolder() { return base_->ExecutableFolder(); }

std::string FaultEnv::AbsolutePath(const std::string& path) {
  return base_->AbsolutePath(path);
}

std::string FaultEnv::LibrarySearchVariable() {
  return base_->LibrarySearchVariable();
}

std::string FaultEnv::BtrcallLibraryName() {
  return base_->BtrcallLibraryName();
}

bool FaultEnv::RunChild(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& environment,
                        int* exit_status, std::string* error) {
  Fault fault;
  if (Meets(Op::kRunChild, &fault)) {
    *error = fault.error;
    return false;
  }
  return base_->RunChild(args, environment, exit_status, error);
}

std::uint64_t FaultEnv::ProcessId() { return base_->ProcessId(); }

std::uint64_t FaultEnv::RandomNumber() { return base_->RandomNumber(); }

void FaultEnv::AtFork(void (*child)()) { base_->AtFork(child); }

std::string FaultEnv::GetVariable(const char* name) {
  return base_->GetVariable(name);
}

}  // namespace btrvutil
