// The one way a file is written that replaces another (or takes a new
// name): StagedFile, written beside its target and put in place in one step,
// and LockForWriting, the lock that keeps a second writer of a file out.
// CreateDataFile, BulkLoader and btrvutil's outputs are all written this way.
#ifndef WBTRV32_STAGED_FILE_H_
#define WBTRV32_STAGED_FILE_H_

#include <functional>
#include <memory>
#include <string>

#include "wbtrv32/env.h"
#include "wbtrv32/status.h"

namespace wbtrv32 {

// Usage:
//   std::unique_ptr<StagedFile> staged;
//   Status s = StagedFile::Create(env, path, "partial", &staged);
//   if (s.ok()) s = staged->file()->Write(bytes);   // or write temporary()
//   if (s.ok()) s = staged->Commit(StagedFile::Placement::kReplace);
//
// The bytes go to a new file beside `path` (Env::CreateBeside: private while
// written, with the owner and permissions of the file it replaces), which
// Commit flushes to the disk and moves over `path`, then flushes the
// folder's entries: atomic and durable, at the cost of one flush of the file
// and one of its folder. Until Commit has moved it, `path` is untouched; a
// StagedFile destroyed before that removes its file.
class StagedFile {
 public:
  enum class Placement {
    kNewOnly,  // refuse (FileExists) a `path` that exists, even one that appeared a moment ago
    kReplace,  // replace a file at `path`
  };

  // Makes the file beside `path`, named ".NAME.ROLE-XXXXXX". On failure
  // nothing is made and the Status (of the system's kind) reads
  // "PATH: cannot create a file beside it: REASON".
  static Status Create(Env* env, const std::string& path, const std::string& role,
                       std::unique_ptr<StagedFile>* staged);

  // Removes the file unless Commit moved it into place.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::string& path() const { return path_; }
  // The file's own name, for a writer that opens it by name.
  const std::string& temporary() const { return temporary_; }
  // The file, open for writing until Commit.
  WritableFile* file() { return file_.get(); }

  // Flushes the file to the disk, closes it (it gets its final
  // permissions), moves it to `path` as `placement` says and flushes the
  // folder's entries. A failure reads "PATH: STEP: REASON" (STEP: "cannot
  // flush it to disk", "cannot close it", "cannot replace it" where a file
  // was at `path` when this one was created, "cannot put it in place"
  // where none was); `path` is then as it was, but after the last step: a
  // failed flush of the folder comes after the move, so placed() is true and
  // the message says "replaced, but its folder could not be flushed to disk
  // (the new file may not survive a crash)", or "put in place, but …" for a
  // file that replaced none. Call once.
  Status Commit(Placement placement);

  // True once Commit has moved the file to `path`, whether or not the
  // folder's flush after it succeeded.
  bool placed() const { return placed_; }

 private:
  StagedFile(Env* env, std::string path, std::string temporary, std::unique_ptr<WritableFile> file, bool replaces);

  Env* env_;
  std::string path_;
  std::string temporary_;
  std::unique_ptr<WritableFile> file_;
  bool replaces_;  // a file was at path_ when this one was created
  bool placed_ = false;
};

// Takes the writer's lock of the file at `path`: the lock file
// ".NAME.lock" beside it (Env::LockFile), which exists only while a writer
// holds it. While another writer holds it, calls `waiting` once (to say so)
// and waits, looking every tenth of a second, until it is free; an
// interrupt (Env::Interrupted) ends the wait with Cancelled. A lock file
// that cannot be made (a folder that may not be written) is refused at once
// ("PATH: cannot lock it for writing: REASON", of the system's kind).
Status LockForWriting(Env* env, const std::string& path, const std::function<void()>& waiting,
                      std::unique_ptr<FileLock>* lock);

// How CreateDataFile and BulkLoader reach the system.
struct WriteOptions {
  // Files, the writer's lock, interrupts.
  Env* env = Env::Default();
  // Called once if another writer holds the file's lock, before waiting for
  // it (LockForWriting); may be empty.
  std::function<void()> waiting;
};

}  // namespace wbtrv32

#endif  // WBTRV32_STAGED_FILE_H_
