/*
 * Puts planned faults in front of a real Env. An operation that can fail first goes through Meets,
 * which logs it, counts down the faults planned for that kind of call and says whether one
 * strikes; if none does, the call is forwarded to the base. Files opened here come back wrapped,
 * so their reads, writes, syncs and closes meet the same plan and land in the same log. One mutex
 * guards the plan, the log, the interrupt flag and the farewell, and is released before a fault's
 * callback or the base runs.
 */
#include "system/fault_env.h"

#include <new>

namespace btrvutil {
namespace {

using Op = FaultEnv::Op;
using wbtrv32::Status;

// Holds a bare pointer to the FaultEnv that opened it, so that Env must outlive the file; the base
// file is owned and goes with the wrapper.
class FaultReadableFile : public ReadableFile {
 public:
  FaultReadableFile(FaultEnv* env, std::unique_ptr<ReadableFile> base)
      : env_(env), base_(std::move(base)) {}

  Status Read(char* buffer, std::size_t size, std::size_t* got) override {
    FaultEnv::Fault fault;
    if (env_->Meets(Op::kRead, &fault)) {
      *got = 0;
      return FaultEnv::Failure(fault);
    }
    return base_->Read(buffer, size, got);
  }

 private:
  FaultEnv* env_;
  std::unique_ptr<ReadableFile> base_;
};

class FaultWritableFile : public WritableFile {
 public:
  FaultWritableFile(FaultEnv* env, std::unique_ptr<WritableFile> base)
      : env_(env), base_(std::move(base)) {}

  Status Write(std::string_view bytes) override {
    FaultEnv::Fault fault;
    if (env_->Meets(Op::kWrite, &fault)) {
      // The short write really happens: with `written` 3, "abcdef" leaves "abc" in the base file
      // before the failure is reported. A `written` beyond the size is cut by substr to the whole
      // text, and the call still fails. The base's own status is dropped, as the caller must see
      // the planned one.
      if (fault.written > 0) {
        const Status ignored = base_->Write(bytes.substr(0, fault.written));
        (void)ignored;
      }
      return FaultEnv::Failure(fault);
    }
    return base_->Write(bytes);
  }

  Status Sync() override {
    FaultEnv::Fault fault;
    // A failed sync never reaches the base; what was written before stays written.
    if (env_->Meets(Op::kSync, &fault)) return FaultEnv::Failure(fault);
    return base_->Sync();
  }

  Status Close() override {
    FaultEnv::Fault fault;
    if (env_->Meets(Op::kClose, &fault)) {
      // The base is closed even though the caller is told of a failure, so the underlying file
      // does not stay open until the wrapper is destroyed.
      const Status ignored = base_->Close();
      (void)ignored;
      return FaultEnv::Failure(fault);
    }
    return base_->Close();
  }

 private:
  FaultEnv* env_;
  std::unique_ptr<WritableFile> base_;
};

class FaultAppendFile : public AppendFile {
 public:
  FaultAppendFile(FaultEnv* env, std::unique_ptr<AppendFile> base)
      : env_(env), base_(std::move(base)) {}

  Status Append(std::string_view bytes, std::size_t* written) override {
    FaultEnv::Fault fault;
    if (env_->Meets(Op::kAppend, &fault)) {
      *written = 0;
      // The base sets *written here, so the caller learns how many bytes really went in; with
      // nothing to append it stays 0.
      if (fault.written > 0) {
        const Status ignored =
            base_->Append(bytes.substr(0, fault.written), written);
        (void)ignored;
      }
      return FaultEnv::Failure(fault);
    }
    return base_->Append(bytes, written);
  }

 private:
  FaultEnv* env_;
  std::unique_ptr<AppendFile> base_;
};

// Has nothing to undo when destroyed, since CatchInterrupts installs no handler.
class FaultInterruptScope : public InterruptScope {};

}  // namespace

// The base is borrowed, not owned: it must outlive this Env.
FaultEnv::FaultEnv(Env* base) : Env(base), base_(base) {}

void FaultEnv::Fail(Op op, int nth, Fault fault, bool every_later) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A multimap keeps entries of equal key in insertion order, which is what makes faults due on
  // one call take effect in the order they were given. An `nth` of 0 or less acts like 1, because
  // Meets only waits while the countdown is above 1.
  planned_.insert({op, Planned{nth, std::move(fault), every_later}});
}

void FaultEnv::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
}

std::string FaultEnv::farewell() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return farewell_;
}

std::vector<Op> FaultEnv::calls() const {
  // Returns a copy made under the lock, so the caller can walk it while other threads go on adding
  // calls.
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
    case Op::kLockFile: return "lock file";
    case Op::kInterrupted: return "interrupted";
    case Op::kLoadLibrary: return "load library";
    case Op::kRunChild: return "run child";
  }
  return "?";
}

Status FaultEnv::Failure(const Fault& fault) {
  return Status::Of(fault.code, fault.error);
}

bool FaultEnv::Meets(Op op, Fault* fault) {
  // Due faults are copied out because erasing a plan destroys its fault, and because callbacks
  // must run unlocked: a `before` that calls Interrupt or Fail would otherwise wait for a mutex
  // its own thread holds.
  std::vector<Fault> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(op);
    const auto range = planned_.equal_range(op);
    for (auto it = range.first; it != range.second;) {
      Planned& planned = it->second;
      // Each plan counts for itself: one with nth 3 goes to 2 and then 1 on the first two calls
      // and strikes on the third. A call that meets one fault still counts down the others planned
      // for the same operation.
      if (planned.countdown > 1) {
        --planned.countdown;
        ++it;
        continue;
      }
      due.push_back(planned.fault);
      // A lasting fault stays in the plan with its countdown spent, so it is due again on each
      // later call; a single one is removed.
      it = planned.every_later ? std::next(it) : planned_.erase(it);
    }
  }
  bool throws = false;
  bool fails = false;
  // Every callback runs before anything is thrown, and a throw wins over a failure, whatever
  // `fails` says. *fault is filled only by the first failing fault, so callers may read it only
  // when the result is true.
  for (const Fault& f : due) {
    if (f.before) f.before();
    throws = throws || f.throws;
    if (f.fails && !fails) {
      *fault = f;
      fails = true;
    }
  }
  if (throws) throw std::bad_alloc();
  return fails;
}

Status FaultEnv::Stat(const std::string& path, FileInfo* info) {
  Fault fault;
  if (Meets(Op::kStat, &fault)) return Failure(fault);
  return base_->Stat(path, info);
}

Status FaultEnv::OpenForReading(const std::string& path,
                                std::unique_ptr<ReadableFile>* file) {
  Fault fault;
  if (Meets(Op::kOpenForReading, &fault)) return Failure(fault);
  // Opened into a local first, so *file stays untouched when the base fails; only a file that did
  // open gets wrapped.
  std::unique_ptr<ReadableFile> base;
  const Status s = base_->OpenForReading(path, &base);
  if (!s.ok()) return s;
  *file = std::make_unique<FaultReadableFile>(this, std::move(base));
  return s;
}

Status FaultEnv::CreateBeside(const std::string& path, const std::string& role,
                              std::string* temporary,
                              std::unique_ptr<WritableFile>* file) {
  Fault fault;
  // A planned failure comes before the base is asked, so no temporary file is created and
  // *temporary keeps its old value.
  if (Meets(Op::kCreateBeside, &fault)) return Failure(fault);
  std::unique_ptr<WritableFile> base;
  const Status s = base_->CreateBeside(path, role, temporary, &base);
  if (!s.ok()) return s;
  *file = std::make_unique<FaultWritableFile>(this, std::move(base));
  return s;
}

Status FaultEnv::OpenForAppending(const std::string& path,
                                  std::unique_ptr<AppendFile>* file) {
  Fault fault;
  if (Meets(Op::kOpenForAppending, &fault)) return Failure(fault);
  std::unique_ptr<AppendFile> base;
  const Status s = base_->OpenForAppending(path, &base);
  if (!s.ok()) return s;
  *file = std::make_unique<FaultAppendFile>(this, std::move(base));
  return s;
}

Status FaultEnv::RemoveFile(const std::string& path) {
  Fault fault;
  if (Meets(Op::kRemoveFile, &fault)) return Failure(fault);
  return base_->RemoveFile(path);
}

Status FaultEnv::RenameFile(const std::string& from, const std::string& to,
                            bool replace) {
  Fault fault;
  if (Meets(Op::kRenameFile, &fault)) return Failure(fault);
  return base_->RenameFile(from, to, replace);
}

Status FaultEnv::SyncFolderOf(const std::string& path) {
  Fault fault;
  if (Meets(Op::kSyncFolder, &fault)) return Failure(fault);
  return base_->SyncFolderOf(path);
}

Status FaultEnv::LockFile(const std::string& path,
                          std::unique_ptr<wbtrv32::FileLock>* lock) {
  Fault fault;
  if (Meets(Op::kLockFile, &fault)) return Failure(fault);
  // The lock is handed over unwrapped: releasing it is neither logged nor open to a fault.
  return base_->LockFile(path, lock);
}

std::unique_ptr<InterruptScope> FaultEnv::CatchInterrupts(
    const std::string& farewell) {
  std::lock_guard<std::mutex> lock(mutex_);
  farewell_ = farewell;
  return std::make_unique<FaultInterruptScope>();
}

bool FaultEnv::Interrupted() {
  Fault fault;
  // Must come before the lock, as Meets takes the same mutex. The flag is read afterwards, so a
  // `before` that calls Interrupt makes this very call answer true, even if its fault has `fails`
  // false. Once set, the flag is never cleared.
  const bool met = Meets(Op::kInterrupted, &fault);
  std::lock_guard<std::mutex> lock(mutex_);
  if (met) interrupted_ = true;
  return interrupted_;
}

std::vector<std::string> FaultEnv::StartUp(int argc, char** argv) {
  // Has no Op, as with the other plain forwards below: it is not logged and cannot be made to
  // fail.
  return base_->StartUp(argc, argv);
}

// Does not ask the base, so the answer is the same wherever the tests run.
bool FaultEnv::StderrIsTerminal() { return false; }

bool FaultEnv::LoadBtrcallLibrary(const std::string& path,
                                  std::unique_ptr<BtrcallLibrary>* library,
                                  std::string* error) {
  Fault fault;
  // The result is a bool with a text, so only the fault's words are used and its status code has
  // no effect.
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
  // No child is started and *exit_status is left as it was.
  if (Meets(Op::kRunChild, &fault)) {
    *error = fault.error;
    return false;
  }
  return base_->RunChild(args, environment, exit_status, error);
}

std::uint64_t FaultEnv::ProcessId() { return base_->ProcessId(); }

void FaultEnv::AtFork(void (*child)()) { base_->AtFork(child); }

std::string FaultEnv::GetVariable(const char* name) {
  return base_->GetVariable(name);
}

}  // namespace btrvutil
