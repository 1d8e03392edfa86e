#include "file_builder.h"
#include "platform.h"
#include "wbtrv32/data_file.h"

namespace wbtrv32 {

Status CreateDataFile(const std::string& path, const FileSpec& layout, IfExists if_exists) {
  Status s = ValidateSpec(layout);
  if (!s.ok()) return s;
  internal::PathKind kind;
  s = internal::KindOfPath(path, &kind);
  if (!s.ok()) return s;
  if (kind != internal::PathKind::kMissing) {
    if (if_exists == IfExists::kFail) return Status::FileExists(path);
    if (kind != internal::PathKind::kRegularFile) return Status::NotRegularFile(path);
  }
  std::unique_ptr<internal::FileBuilder> builder;
  s = internal::FileBuilder::Start(path, layout, 0, &builder);
  if (!s.ok()) return s;
  return builder->Finish(if_exists == IfExists::kFail ? internal::FileBuilder::Placement::kNewOnly
                                                      : internal::FileBuilder::Placement::kReplace,
                         -1);
}

}  // namespace wbtrv32
