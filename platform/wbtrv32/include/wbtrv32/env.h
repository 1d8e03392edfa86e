// Env: what the record manager's writers and btrvutil ask of the operating
// system, in one interface: files by name and their identity, a file put in
// place in one step, a writer's lock, interrupts, sleep and chance.
// CreateDataFile, BulkLoader and btrvutil (whose own Env builds on this one)
// reach the system through it, so a test Env that fails a call fails it for
// all of them alike.
//
// Env::Default() is the system's own: env_posix.cpp on Linux, env_win32.cpp
// on Windows, chosen by the build. EnvWrapper passes every call on to another
// Env, for an Env that changes a few of them (a test's).
//
// Paths are the system's own, as the rest of the core takes them: POSIX
// paths; on Windows UTF-8 or the ANSI code page as SetPathEncoding says
// (wbtrv32/drive_path.h). A failure is a Status whose kind comes from the
// system's error code (NotFound, NoPermission, FileExists, Busy, IoError...)
// and whose message is the system's own words ("No space left on device"),
// which callers put after the name and the step they concern.
#ifndef WBTRV32_ENV_H_
#define WBTRV32_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "wbtrv32/status.h"

namespace wbtrv32 {

// Which file a name leads to once links, aliases, case and drive letters
// are followed: two names with equal identities are one file.
struct FileIdentity {
  uint64_t volume = 0;  // device (POSIX), volume serial number (Windows)
  uint64_t file = 0;    // inode (POSIX), file index (Windows)

  bool operator==(const FileIdentity& other) const { return volume == other.volume && file == other.file; }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

enum class FileKind { kMissing, kRegular, kDirectory, kOther };

struct FileInfo {
  FileKind kind = FileKind::kMissing;
  uint64_t size = 0;      // regular files only
  FileIdentity identity;  // not for kMissing
};

// A file open for reading from its start. Closed when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile();
  // Reads up to `size` bytes into `buffer`; *got is 0 only at the end of
  // the file. A read that waits (a pipe, a terminal) gives up once an
  // interrupt has come (Env::CatchInterrupts).
  virtual Status Read(char* buffer, size_t size, size_t* got) = 0;
};

// A new file being written from its start. Destroying it without Close()
// closes it and drops any error.
class WritableFile {
 public:
  virtual ~WritableFile();
  // Writes all of `bytes`; fails if the system took fewer.
  virtual Status Write(std::string_view bytes) = 0;
  // Makes what was written survive a crash of the system (fsync,
  // FlushFileBuffers), whoever wrote it into the file.
  virtual Status Sync() = 0;
  // Closes the file. A file made by Env::CreateBeside gets its final
  // permissions here (those of the file it is to replace).
  virtual Status Close() = 0;
};

// A file that lines are appended to, by this process and perhaps others at
// the same time (a trace). Closed when destroyed.
class AppendFile {
 public:
  virtual ~AppendFile();
  // Appends `bytes` at the end of the file in one write, so that what other
  // processes append never falls inside it (on a local regular file).
  // *written is how many bytes reached the file: all on success; on failure
  // none, or the first few (a cut line). Never writes the rest later.
  virtual Status Append(std::string_view bytes, size_t* written) = 0;
};

// A writer's lock on a file (Env::LockFile), held until destroyed.
class FileLock {
 public:
  virtual ~FileLock();
};

// The time during which an interrupt may end the process (Env::
// CatchInterrupts); it ends when this is destroyed.
class InterruptScope {
 public:
  virtual ~InterruptScope();
};

class Env {
 public:
  virtual ~Env();

  // The system's own, made on first use and never destroyed.
  static Env* Default();

  // ---- Files.

  // What is at `path` (following symbolic links). A name that leads nowhere
  // is kind kMissing and no error; a failure when the system cannot tell (a
  // folder on the path that may not be searched).
  virtual Status Stat(const std::string& path, FileInfo* info) = 0;

  // Opens the regular file at `path` for reading. A directory is refused
  // here ("Is a directory"), not at the first read. Opening a FIFO waits
  // for its writer, until an interrupt comes.
  virtual Status OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>* file) = 0;

  // Creates a new, empty file with a fresh name in the folder of `path`,
  // ".NAME.ROLE-XXXXXX" (NAME the last component of `path`, ROLE `role`),
  // never one that exists, open for writing, and sets *temporary to its
  // name. The file is private while it is written: where a regular file is
  // at `path`, it has that file's owner and group (POSIX) or owner, group,
  // access rules and attributes (Windows) from the start, and its
  // permissions, plus reading and writing for its owner, so that it may be
  // opened again by name for writing (SQLite does); otherwise only this
  // user may read it. Close() then gives it its final permissions: those
  // of the file at `path`, or those any new file gets (the umask).
  //
  // Refused before anything is created, with NoPermission, when the new
  // file cannot be given the owner and group of the file at `path` (it is
  // another user's, and only the system's administrator may give files
  // away) or (Windows) when that file is read-only and so cannot be
  // replaced.
  //
  // Until it is renamed or removed through this Env, the file is one that
  // an interrupt that ends the process removes (CatchInterrupts).
  virtual Status CreateBeside(const std::string& path, const std::string& role, std::string* temporary,
                              std::unique_ptr<WritableFile>* file) = 0;

  // Opens (creating it if need be, never truncating it) the file at `path`
  // for appending.
  virtual Status OpenForAppending(const std::string& path, std::unique_ptr<AppendFile>* file) = 0;

  virtual Status RemoveFile(const std::string& path) = 0;

  // Moves the file `from` to `to` in one step: readers see the old file or
  // the new one. With `replace` false an existing `to` (even one that
  // appeared a moment ago) is refused with FileExists and left alone. On
  // Windows the move is written through to the disk before this returns.
  virtual Status RenameFile(const std::string& from, const std::string& to, bool replace) = 0;

  // Makes the entries of the folder that holds `path` survive a crash, so
  // that a rename into it does (fsync of the folder; nothing to do on
  // Windows, whose move was written through).
  virtual Status SyncFolderOf(const std::string& path) = 0;

  // Takes an exclusive lock on the lock file `path` (made if need be), held
  // until *lock is destroyed, which also removes the file; another process
  // or another Env that asks meanwhile is refused with Busy at once. A
  // process that ends, however it ends, lets its locks go.
  virtual Status LockFile(const std::string& path, std::unique_ptr<FileLock>* lock) = 0;

  // ---- Interrupts.

  // From now on Ctrl-C, SIGTERM and SIGHUP (on Windows the console's Ctrl-C,
  // Ctrl-Break, close, logoff and shutdown events) no longer end the
  // process at once but make Interrupted() true, and a read that waits for
  // its input (a pipe, a FIFO, a terminal) gives up, so that the command
  // can stop and leave everything as it was. While the scope returned
  // lives, an interrupt that has not ended the process by itself after half
  // a second (a call into a library that never returns) ends it: the files
  // made by CreateBeside that were neither renamed nor removed, and the
  // lock files held, are removed, `farewell` and a line feed are written to
  // stderr, and the exit status is 130. Once the scope is destroyed the
  // command has ended and reports for itself, and the interrupts do again
  // what they did before (Interrupted() stays as it was until the next
  // CatchInterrupts).
  virtual std::unique_ptr<InterruptScope> CatchInterrupts(const std::string& farewell) = 0;
  virtual bool Interrupted() = 0;

  // ---- Time and chance.

  virtual void SleepForMicroseconds(int micros) = 0;

  // 64 bits from the system's random source (an id that does not repeat).
  virtual uint64_t RandomNumber() = 0;
};

// An Env that passes every call on to `target`; a subclass changes the calls
// it needs to.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  Status Stat(const std::string& path, FileInfo* info) override { return target_->Stat(path, info); }
  Status OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>* file) override {
    return target_->OpenForReading(path, file);
  }
  Status CreateBeside(const std::string& path, const std::string& role, std::string* temporary,
                      std::unique_ptr<WritableFile>* file) override {
    return target_->CreateBeside(path, role, temporary, file);
  }
  Status OpenForAppending(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    return target_->OpenForAppending(path, file);
  }
  Status RemoveFile(const std::string& path) override { return target_->RemoveFile(path); }
  Status RenameFile(const std::string& from, const std::string& to, bool replace) override {
    return target_->RenameFile(from, to, replace);
  }
  Status SyncFolderOf(const std::string& path) override { return target_->SyncFolderOf(path); }
  Status LockFile(const std::string& path, std::unique_ptr<FileLock>* lock) override {
    return target_->LockFile(path, lock);
  }
  std::unique_ptr<InterruptScope> CatchInterrupts(const std::string& farewell) override {
    return target_->CatchInterrupts(farewell);
  }
  bool Interrupted() override { return target_->Interrupted(); }
  void SleepForMicroseconds(int micros) override { target_->SleepForMicroseconds(micros); }
  uint64_t RandomNumber() override { return target_->RandomNumber(); }

 private:
  Env* target_;
};

// The folder part of `path` with its separator ("" for a bare name) in
// *folder, and the name after it in *name. The separators are the system's:
// "/", or "\", "/" and a drive's ":" (on Windows, in the wide form, since a
// trail byte of a double-byte character in the ANSI code page may be 0x5C).
void SplitPath(const std::string& path, std::string* folder, std::string* name);

// The system's words for one of its error codes: an errno value (strerror),
// or on Windows a GetLastError value ("Windows error 5 (Access is
// denied)"), on one line.
std::string SystemErrorText(unsigned long code);

}  // namespace wbtrv32

#endif  // WBTRV32_ENV_H_
