// Everything btrvutil and the call recorder ask of the operating system, in
// one interface: files by UTF-8 name and their identity, BTRCALL libraries,
// interrupts, child processes, the process's identity and its environment.
// The rest of btrvutil names no system call.
//
// Env::Default() is the system's own: env_posix.cpp on Linux, env_win32.cpp
// on Windows, one of them chosen by the build. FaultEnv (fault_env.h) stands
// in for it in tests and fails any call on demand.
//
// Names and paths are UTF-8 on both systems; the Windows implementation
// turns them into the system's wide form. Errors come back as one line of
// text in the system's own words ("No space left on device"), which callers
// put after the name they concern.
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

#include "wbtrv32/wbtrv32.h"

namespace btrvutil {

// BTRCALL as a library exports it.
using BtrcallFunction = int16_t(WBTRV32_CALLCONV*)(uint16_t, void*, void*,
                                                   int32_t*, void*, uint8_t,
                                                   int8_t);

// Which file a name leads to once links, aliases, case and drive letters
// are followed: two names with equal identities are one file.
struct FileIdentity {
  std::uint64_t volume = 0;  // device (POSIX), volume serial number (Windows)
  std::uint64_t file = 0;    // inode (POSIX), file index (Windows)

  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && file == other.file;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The bytes that begin a double-byte character of a code page (in code page
// 932 81-9F and E0-FC); the byte after one is part of the character,
// whatever it is.
using LeadBytes = std::bitset<256>;

// Code page 932's.
LeadBytes Cp932LeadBytes();

enum class FileKind { kMissing, kRegular, kDirectory, kOther };

struct FileInfo {
  FileKind kind = FileKind::kMissing;
  std::uint64_t size = 0;  // regular files only
  FileIdentity identity;   // not for kMissing
};

// A file open for reading from its start. Closed when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile();
  // Reads up to `size` bytes into `buffer`; *got is 0 only at the end of
  // the file. False with *error (the system's words) on a read error.
  virtual bool Read(char* buffer, std::size_t size, std::size_t* got,
                    std::string* error) = 0;
};

// A new file being written from its start. Destroying it without Close()
// closes it and drops any error.
class WritableFile {
 public:
  virtual ~WritableFile();
  // Writes all of `bytes`; false with *error if the system took fewer.
  virtual bool Write(std::string_view bytes, std::string* error) = 0;
  // Makes what was written survive a crash of the system (fsync,
  // FlushFileBuffers).
  virtual bool Sync(std::string* error) = 0;
  virtual bool Close(std::string* error) = 0;
};

// A file that lines are appended to, by this process and perhaps others at
// the same time (the recorder's trace). Closed when destroyed.
class AppendFile {
 public:
  virtual ~AppendFile();
  // Appends `bytes` at the end of the file in one write, so that what other
  // processes append never falls inside it (on a local regular file).
  // *written is how many bytes reached the file: all on success; on failure
  // none, or the first few (a cut line). Never writes the rest later.
  virtual bool Append(std::string_view bytes, std::size_t* written,
                      std::string* error) = 0;
};

// A BTRCALL library loaded by its path. Unloaded when destroyed.
class BtrcallLibrary {
 public:
  virtual ~BtrcallLibrary();
  virtual BtrcallFunction btrcall() const = 0;
};

class Env {
 public:
  virtual ~Env();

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

  // ---- Files.

  // What is at `path` (following symbolic links). A name that leads nowhere
  // is kind kMissing and no error; false with *error when the system cannot
  // tell (a folder on the path that may not be searched).
  virtual bool Stat(const std::string& path, FileInfo* info,
                    std::string* error) = 0;

  // Opens the regular file at `path` for reading. A directory is refused
  // here ("Is a directory"), not at the first read.
  virtual bool OpenForReading(const std::string& path,
                              std::unique_ptr<ReadableFile>* file,
                              std::string* error) = 0;

  // Creates a new, empty file with a fresh name in the folder of `path`
  // (".NAME.partial-XXXXXX"), never one that exists, and sets *temporary to
  // its name. It gets the permissions of the file at `path` if there is one
  // (an output that replaces a private file stays private), else those any
  // new file gets.
  virtual bool CreateBeside(const std::string& path, std::string* temporary,
                            std::unique_ptr<WritableFile>* file,
                            std::string* error) = 0;

  // Opens (creating it if need be, never truncating it) the file at `path`
  // for appending.
  virtual bool OpenForAppending(const std::string& path,
                                std::unique_ptr<AppendFile>* file,
                                std::string* error) = 0;

  virtual bool RemoveFile(const std::string& path, std::string* error) = 0;

  // Moves the file `from` to `to` in one step, replacing a file there:
  // readers see the old file or the new one. On Windows the move is written
  // through to the disk before this returns.
  virtual bool RenameFile(const std::string& from, const std::string& to,
                          std::string* error) = 0;

  // Makes the entries of the folder that holds `path` survive a crash, so
  // that a rename into it does (fsync of the folder; nothing to do on
  // Windows, whose move was written through).
  virtual bool SyncFolderOf(const std::string& path, std::string* error) = 0;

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

  // ---- Interrupts.

  // From now on Ctrl-C, SIGTERM and SIGHUP (on Windows, the console's
  // control events) no longer end the process but make Interrupted() true,
  // for the commands that can stop half-way and leave everything as it was.
  virtual void CatchInterrupts() = 0;
  virtual bool Interrupted() = 0;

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

  // 64 bits from the system's random source (an id that does not repeat).
  virtual std::uint64_t RandomNumber() = 0;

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
