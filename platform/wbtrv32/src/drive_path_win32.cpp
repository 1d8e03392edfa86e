#include "wbtrv32/drive_path.h"

// On Windows a drive path names a real drive: the name goes to the system as
// the caller gave it, and the system resolves it (case and all).
namespace wbtrv32 {

Status ResolvePath(std::string_view name, std::string* path, bool /*must_exist*/) {
  if (name.empty()) return Status::BadPath("empty path");
  if (name.find('\0') != std::string_view::npos) return Status::BadPath("path holds a NUL byte");
  *path = std::string(name);
  return Status::OK();
}

}  // namespace wbtrv32
