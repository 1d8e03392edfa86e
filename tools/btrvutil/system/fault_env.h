// An Env for tests that fails any call on demand: a short write, a full
// disk, a failed flush, rename or read, a library that will not load, or an
// exception nobody foresaw. Every other call goes to another Env (the
// system's), so a test works on real files and sees the error paths that a
// full disk or a dying drive would take.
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
  // AppendFile that this Env opened.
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
    kLoadLibrary,
    kRunChild,
  };

  struct Fault {
    // The system's words for it.
    std::string error = "Input/output error";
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
  void Fail(Op op, int nth, Fault fault, bool every_later = false);

  // The calls made so far, in order, and how many of one kind.
  std::vector<Op> calls() const;
  int count(Op op) const;

  // The name of an operation, for test messages ("rename").
  static const char* Name(Op op);

  std::vector<std::string> StartUp(int argc, char** argv) override;
  bool StderrIsTerminal() override;
  bool Stat(const std::string& path, FileInfo* info,
            std::string* error) override;
  bool OpenForReading(const std::string& path,
                      std::unique_ptr<ReadableFile>* file,
                      std::string* error) override;
  bool CreateBeside(const std::string& path, std::string* temporary,
                    std::unique_ptr<WritableFile>* file,
                    std::string* error) override;
  bool OpenForAppending(const std::string& path,
                        std::unique_ptr<AppendFile>* file,
                        std::string* error) override;
  bool RemoveFile(const std::string& path, std::string* error) override;
  bool RenameFile(const std::string& from, const std::string& to,
                  std::string* error) override;
  bool SyncFolderOf(const std::string& path, std::string* error) override;
  bool LoadBtrcallLibrary(const std::string& path,
                          std::unique_ptr<BtrcallLibrary>* library,
                          std::string* error) override;
  bool ToLibraryPath(const std::string& name, std::string* bytes) override;
  LeadBytes LibraryPathLeadBytes() override;
  void CatchInterrupts() override;
  bool Interrupted() override;
  std::string ExecutableFolder() override;
  std::string AbsolutePath(const std::string& path) override;
  std::string LibrarySearchVariable() override;
  std::string BtrcallLibraryName() override;
  bool RunChild(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& environment,
                int* exit_status, std::string* error) override;
  std::uint64_t ProcessId() override;
  std::uint64_t RandomNumber() override;
  void AtFork(void (*child)()) override;
  std::string GetVariable(const char* name) override;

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
};

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_FAULT_ENV_H_
