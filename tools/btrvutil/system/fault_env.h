// An Env for tests that fails any call on demand: a short write, a full
// disk, a failed flush, rename or read, a lock another writer holds, a
// library that will not load, or an exception nobody foresaw; and that
// answers Interrupted() with true from any call on. Every other call goes to
// another Env (the system's), so a test works on real files and sees the
// error paths that a full disk or a dying drive would take. The record
// manager's core reaches the system through it too (a load's and a create's
// files, lock and interrupt), since btrvutil hands it this Env.
//
// Safe to use from several threads.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_FAULT_ENV_H_
#define BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_FAULT_ENV_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "system/env.h"

namespace btrvutil {

class FaultEnv : public Env {
 public:
  // The calls that can be made to fail. kWrite, kSync and kClose are the
  // calls of a WritableFile, kRead of a ReadableFile and kAppend of an
  // AppendFile that this Env opened. A fault that meets kInterrupted makes
  // that call of Interrupted(), and every later one, answer true.
  enum class Op {
    kStat,
    kOpenForReading,
    kRead,
    kCreateBeside,
    kWrite,
    kSync,
    kClose,
    kOpenForAppending,
    kAppend,
    kRemoveFile,
    kRenameFile,
    kSyncFolder,
    kLockFile,
    kInterrupted,
    kLoadLibrary,
    kRunChild,
  };

  struct Fault {
    // The system's words for it, and its kind (kBusy: a lock that another
    // writer holds).
    std::string error = "Input/output error";
    wbtrv32::Status::Code code = wbtrv32::Status::Code::kIoError;
    // kWrite, kAppend: how many of the bytes reach the file before it
    // fails (a short write).
    std::size_t written = 0;
    // Throws std::bad_alloc instead of failing.
    bool throws = false;
    // Runs first (to hold the call while a test does something else).
    std::function<void()> before;
    // With `before`: false lets the call go on as usual afterwards.
    bool fails = true;
  };

  explicit FaultEnv(Env* base);

  // The `nth` call of `op` from now (1: the next one) meets `fault`, and
  // with `every_later` so does each call after it (a disk that stays full).
  // Faults due on the same call all take effect: each one's `before` runs,
  // in the order they were given; the call throws if one says so, else
  // fails if one does, with the first failing one's error.
  void Fail(Op op, int nth, Fault fault, bool every_later = false);

  // From now on Interrupted() answers true (for a fault's `before`).
  void Interrupt();

  // The line that the last CatchInterrupts was given ("" before any).
  std::string farewell() const;

  // The calls made so far, in order, and how many of one kind.
  std::vector<Op> calls() const;
  int count(Op op) const;

  // The name of an operation, for test messages ("rename").
  static const char* Name(Op op);

  // The core's calls (wbtrv32::Env).
  wbtrv32::Status Stat(const std::string& path, FileInfo* info) override;
  wbtrv32::Status OpenForReading(const std::string& path,
                                 std::unique_ptr<ReadableFile>* file) override;
  wbtrv32::Status CreateBeside(const std::string& path, const std::string& role,
                               std::string* temporary,
                               std::unique_ptr<WritableFile>* file) override;
  wbtrv32::Status OpenForAppending(const std::string& path,
                                   std::unique_ptr<AppendFile>* file) override;
  wbtrv32::Status RemoveFile(const std::string& path) override;
  wbtrv32::Status RenameFile(const std::string& from, const std::string& to,
                             bool replace) override;
  wbtrv32::Status SyncFolderOf(const std::string& path) override;
  wbtrv32::Status LockFile(const std::string& path,
                           std::unique_ptr<wbtrv32::FileLock>* lock) override;
  // The test's process keeps its own signals: this notes `farewell` only.
  std::unique_ptr<InterruptScope> CatchInterrupts(
      const std::string& farewell) override;
  bool Interrupted() override;

  // btrvutil's own.
  std::vector<std::string> StartUp(int argc, char** argv) override;
  bool StderrIsTerminal() override;
  bool LoadBtrcallLibrary(const std::string& path,
                          std::unique_ptr<BtrcallLibrary>* library,
                          std::string* error) override;
  bool ToLibraryPath(const std::string& name, std::string* bytes) override;
  LeadBytes LibraryPathLeadBytes() override;
  std::string ExecutableFolder() override;
  std::string AbsolutePath(const std::string& path) override;
  std::string LibrarySearchVariable() override;
  std::string BtrcallLibraryName() override;
  bool RunChild(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& environment,
                int* exit_status, std::string* error) override;
  std::uint64_t ProcessId() override;
  void AtFork(void (*child)()) override;
  std::string GetVariable(const char* name) override;

  // The failure that `fault` makes.
  static wbtrv32::Status Failure(const Fault& fault);

  // Notes a call of `op` and returns whether a fault meets it (in *fault),
  // having run the fault's `before` and thrown if it says so. For the
  // files this Env hands out.
  bool Meets(Op op, Fault* fault);

 private:
  struct Planned {
    int countdown;
    Fault fault;
    bool every_later;
  };

  Env* base_;
  mutable std::mutex mutex_;
  std::vector<Op> calls_;
  std::multimap<Op, Planned> planned_;
  bool interrupted_ = false;
  std::string farewell_;
};

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_FAULT_ENV_H_
