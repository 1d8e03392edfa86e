/*
 * Creates a data file in a fixed order: check the layout, take the writer's lock, see what the
 * path names, then build the file and put it in place with the lock still held. A failed step
 * returns before the next begins.
 */
#include "file_builder.h"
#include "platform.h"
#include "wbtrv32/data_file.h"

namespace wbtrv32 {

Status CreateDataFile(const std::string& path, const FileSpec& layout, IfExists if_exists,
                      const WriteOptions& options, bool* placed) {
  if (placed != nullptr) *placed = false;
  Status s = ValidateSpec(layout);
  if (!s.ok()) return s;
  // No other writer until the new file is in place.
  std::unique_ptr<FileLock> lock;
  s = LockForWriting(options.env, path, options.waiting, &lock);
  if (!s.ok()) return s;
  internal::PathKind kind;
  s = internal::KindOfPath(path, &kind);
  if (!s.ok()) return s;
  if (kind != internal::PathKind::kMissing) {
    if (if_exists == IfExists::kFail) return Status::FileExists(path);
    if (kind != internal::PathKind::kRegularFile) return Status::NotRegularFile(path);
  }
  std::unique_ptr<internal::FileBuilder> builder;
  s = internal::FileBuilder::Start(options.env, path, layout, 0, &builder);
  if (!s.ok()) return s;
  s = builder->Finish(if_exists == IfExists::kFail ? StagedFile::Placement::kNewOnly
                                                   : StagedFile::Placement::kReplace);
  // Read even when Finish fails, so the caller can tell whether the file was in place by then.
  if (placed != nullptr) *placed = builder->placed();
  return s;
}

}  // namespace wbtrv32
