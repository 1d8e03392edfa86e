/*
 * Stages a new file under a temporary name beside its target and moves it into place only once its
 * contents are flushed and closed. Create opens the temporary, Commit places it, and the
 * destructor removes it if no rename succeeded. LockForWriting separately makes writers of one
 * path take turns through a lock file.
 */
#include "wbtrv32/staged_file.h"

#include <utility>

namespace wbtrv32 {
namespace {

// The failure `s` of a step, "PATH: STEP: REASON".
Status InStep(const Status& s, const std::string& path, const std::string& step) {
  return Status::Of(s.code(), path + ": " + step + ": " + s.message());
}

}  // namespace

StagedFile::StagedFile(Env* env, std::string path, std::string temporary, std::unique_ptr<WritableFile> file,
                       bool replaces)
    : env_(env),
      path_(std::move(path)),
      temporary_(std::move(temporary)),
      file_(std::move(file)),
      replaces_(replaces) {}

Status StagedFile::Create(Env* env, const std::string& path, const std::string& role,
                          std::unique_ptr<StagedFile>* staged) {
  staged->reset();
  // Only to say what was done: a system that cannot tell is taken to have
  // a file there.
  FileInfo target;
  const bool replaces = !env->Stat(path, &target).ok() || target.kind != FileKind::kMissing;
  std::string temporary;
  std::unique_ptr<WritableFile> file;
  const Status s = env->CreateBeside(path, role, &temporary, &file);
  if (!s.ok()) return InStep(s, path, "cannot create a file beside it");
  staged->reset(new StagedFile(env, path, std::move(temporary), std::move(file), replaces));
  return Status::OK();
}

StagedFile::~StagedFile() {
  if (placed_) return;
  file_.reset();
  const Status ignored = env_->RemoveFile(temporary_);
  (void)ignored;
}

Status StagedFile::Commit(Placement placement) {
  // Flushed before the rename, so that a crash cannot leave the final name on contents that never
  // reached the disk.
  Status s = file_->Sync();
  if (!s.ok()) return InStep(s, path_, "cannot flush it to disk");
  s = file_->Close();
  if (!s.ok()) return InStep(s, path_, "cannot close it");
  const bool replace = placement == Placement::kReplace;
  const bool replacing = replace && replaces_;
  s = env_->RenameFile(temporary_, path_, replace);
  if (!s.ok()) return InStep(s, path_, replacing ? "cannot replace it" : "cannot put it in place");
  // Set before the folder flush: from here the temporary name is gone, so a failed flush must not
  // make the destructor try to remove it.
  placed_ = true;
  s = env_->SyncFolderOf(path_);
  if (!s.ok()) {
    return InStep(s, path_,
                  std::string(replacing ? "replaced" : "put in place") +
                      ", but its folder could not be flushed to disk (the new file may not survive a crash)");
  }
  return Status::OK();
}

Status LockForWriting(Env* env, const std::string& path, const std::function<void()>& waiting,
                      std::unique_ptr<FileLock>* lock) {
  std::string folder, name;
  SplitPath(path, &folder, &name);
  if (name.empty()) return Status::BadPath(path + ": no file name");
  // No separator is added, so folder must bring its own: "work/" and "a.btr" give
  // "work/.a.btr.lock".
  const std::string lock_path = folder + "." + name + ".lock";
  // The sleep sits in the loop step, so the first try is immediate and later ones follow 100 ms
  // apart, without a limit on their number.
  for (bool said = false;; env->SleepForMicroseconds(100 * 1000)) {
    const Status s = env->LockFile(lock_path, lock);
    if (s.ok()) return s;
    if (s.code() != Status::Code::kBusy) return InStep(s, path, "cannot lock it for writing");
    if (env->Interrupted()) return Status::Cancelled(path + ": interrupted while waiting for another writer");
    if (!said && waiting) waiting();
    said = true;
  }
}

}  // namespace wbtrv32
