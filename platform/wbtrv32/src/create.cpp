#include <sys/stat.h>

#include <cerrno>

#include "file_builder.h"
#include "platform.h"
#include "wbtrv32/data_file.h"

namespace wbtrv32 {

Status CreateDataFile(const std::string& path, const FileSpec& layout, IfExists if_exists) {
  Status s = ValidateSpec(layout);
  if (!s.ok()) return s;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (if_exists == IfExists::kFail) return Status::FileExists(path);
    if (!S_ISREG(st.st_mode)) return Status::NotRegularFile(path);
  } else if (errno != ENOENT) {
    return internal::FromErrno(errno, path);
  }
  std::unique_ptr<internal::FileBuilder> builder;
  s = internal::FileBuilder::Start(path, layout, 0, &builder);
  if (!s.ok()) return s;
  return builder->Finish(if_exists == IfExists::kFail ? internal::FileBuilder::Placement::kNewOnly
                                                      : internal::FileBuilder::Placement::kReplace,
                         -1);
}

}  // namespace wbtrv32
