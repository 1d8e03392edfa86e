// Everything btrvutil and the call recorder ask of the operating system, in
// one interface. It builds on the record manager's core's Env
// (wbtrv32/env.h: files by name and their identity, a file put in place in
// one step, the writer's lock, interrupts, chance), which the core's own
// writers (create, load) use too, and adds what only btrvutil needs:
// BTRCALL libraries, the console, child processes, the process's identity
// and its environment. The rest of btrvutil names no system call.
//
// Env::Default() is the system's own: the core's Env::Default() for files,
// and env_posix.cpp on Linux, env_win32.cpp on Windows, one of them chosen
// by the build, for the rest. FaultEnv (fault_env.h) stands in for it in
// tests and fails any call on demand, the core's included, so that it fails
// a load's commit as it fails an export's.
//
// Names and paths are UTF-8 on both systems (btrvutil tells the core so);
// the Windows implementation turns them into the system's wide form. A
// file call's failure is a wbtrv32::Status whose message is the system's
// own words ("No space left on device"); the others' errors are one line of
// text in the same words. Callers put them after the name they concern.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_ENV_H_
#define BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_ENV_H_

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wbtrv32/env.h"
#include "wbtrv32/wbtrv32.h"

namespace btrvutil {

// BTRCALL as a library exports it.
using BtrcallFunction = int16_t(WBTRV32_CALLCONV*)(uint16_t, void*, void*,
                                                   int32_t*, void*, uint8_t,
                                                   int8_t);

// The bytes that begin a double-byte character of a code page (in code page
// 932 81-9F and E0-FC); the byte after one is part of the character,
// whatever it is.
using LeadBytes = std::bitset<256>;

// Code page 932's.
LeadBytes Cp932LeadBytes();

// Files, their identity and the interrupt are the core's (wbtrv32/env.h).
using wbtrv32::AppendFile;
using wbtrv32::FileIdentity;
using wbtrv32::FileInfo;
using wbtrv32::FileKind;
using wbtrv32::InterruptScope;
using wbtrv32::ReadableFile;
using wbtrv32::WritableFile;

// A BTRCALL library loaded by its path. Unloaded when destroyed.
class BtrcallLibrary {
 public:
  virtual ~BtrcallLibrary();
  virtual BtrcallFunction btrcall() const = 0;
};

class Env : public wbtrv32::EnvWrapper {
 public:
  // Files, the writer's lock, interrupts and chance go to `files`.
  explicit Env(wbtrv32::Env* files);
  ~Env() override;

  // The system's own, made on first use and never destroyed.
  static Env* Default();

  // ---- The process and its console.

  // Prepares the process for a command and returns its arguments, argv[0]
  // first, as UTF-8. On Linux they are argv as given. On Windows they come
  // from the wide command line, so that any file name reaches the command
  // whatever the code page, with "/?" as "-?" (help); stdout is made binary
  // (records go out byte for byte); a console shows UTF-8 and takes the
  // terminal's escape sequences while btrvutil runs, and is put back however
  // it ends; and a drive without its disk fails a call instead of asking.
  virtual std::vector<std::string> StartUp(int argc, char** argv) = 0;

  // True if stderr is a terminal that can show a progress line.
  virtual bool StderrIsTerminal() = 0;

  // ---- BTRCALL libraries.

  // Loads the library at `path` (as given: never searched for) and finds its
  // BTRCALL. The library keeps its own symbols to itself: it is loaded
  // beside another library of the same file name (the recorder in front of
  // its target), and neither may bind to the other's BTRCALL. *error names
  // the path and the loader's reason.
  virtual bool LoadBtrcallLibrary(const std::string& path,
                                  std::unique_ptr<BtrcallLibrary>* library,
                                  std::string* error) = 0;

  // The bytes of a file name from the command line as a BTRCALL library
  // takes them (the key buffer of an open): the name itself on Linux; on
  // Windows in the system's ANSI code page, as programs there hand names to
  // BTRCALL. False if a character of the name has no byte sequence there.
  virtual bool ToLibraryPath(const std::string& name, std::string* bytes) = 0;

  // How such names make characters: the lead bytes of their double-byte
  // characters. On Windows the ANSI code page's (none for UTF-8 or a
  // single-byte code page); on Linux code page 932's, the text of the
  // Windows programs whose traces are replayed here.
  virtual LeadBytes LibraryPathLeadBytes() = 0;

  // ---- Child processes.

  // The folder that holds the running executable; "" if unknown.
  virtual std::string ExecutableFolder() = 0;

  // `path` made absolute against the current folder (not resolved further).
  virtual std::string AbsolutePath(const std::string& path) = 0;

  // The variable through which a program started here finds its libraries
  // before the system's ("LD_LIBRARY_PATH"), and the file name of a BTRCALL
  // library there; "" for both where a program finds its library beside
  // itself (Windows), so that no variable can put another in front of it.
  virtual std::string LibrarySearchVariable() = 0;
  virtual std::string BtrcallLibraryName() = 0;

  // Runs args[0] (searched for on PATH when it holds no separator) with
  // `environment`'s variables added to this process's, and waits for it
  // (whatever this process's parent left SIGCHLD as): *exit_status is its
  // exit status, or 128 + the signal that ended it, or -1 with *error when
  // it ran but how it ended cannot be learnt. Ctrl-C meanwhile goes to the
  // child, not to this process. False with *error when it cannot be
  // started.
  virtual bool RunChild(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& environment,
                        int* exit_status, std::string* error) = 0;

  // ---- The process's identity.

  // The system's id of this process, for people: the system reuses it.
  virtual std::uint64_t ProcessId() = 0;

  // Has `child` run in the child process right after a fork (POSIX), with
  // the forking thread the child's only one; nothing where there is no fork.
  virtual void AtFork(void (*child)()) = 0;

  // ---- The environment.

  // The value of the environment variable `name` ("" when unset), as UTF-8
  // on Windows (from the wide environment), as bytes on Linux.
  virtual std::string GetVariable(const char* name) = 0;
};

// A file whose content is `bytes`: a trace or an input held in memory.
std::unique_ptr<ReadableFile> NewMemoryFile(std::string bytes);

// What the calling thread's last system call left for the caller to read:
// errno, and on Windows also the thread's last-error value (GetLastError).
// The call recorder takes them when the target returns and puts them back
// before it returns itself, so that its own work (a trace it cannot write)
// never shows in them. The same on every Env: nothing fails here.
struct ThreadErrors {
  int error_number = 0;          // errno
  std::uint32_t last_error = 0;  // GetLastError(); 0 on Linux
};
ThreadErrors SaveThreadErrors();
void RestoreThreadErrors(const ThreadErrors& errors);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_ENV_H_
