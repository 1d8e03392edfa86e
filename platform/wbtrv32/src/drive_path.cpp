/*
 * Turns a drive path such as C:\DATA\A.DAT into a path below a root folder that the environment
 * gives for the letter; other names pass through unchanged. Each component is looked up in the
 * folder resolved so far, so the spelling on disk replaces the caller's. Nothing is created here.
 */
#include "wbtrv32/drive_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform.h"

namespace wbtrv32 {
namespace {

bool IsDrivePath(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

Status DriveRoot(char letter, std::string* root) {
  // Needs an ASCII letter, which IsDrivePath has checked: 'c' and 'C' both give 'C', and so
  // WBTRV32_DRIVE_C.
  const char upper = static_cast<char>(Lower(letter) - 'a' + 'A');
  const std::string variable = std::string("WBTRV32_DRIVE_") + upper;
  if (std::string value = internal::GetEnvironment(variable.c_str()); !value.empty()) {
    *root = value;
    return Status::OK();
  }
  std::string base;
  if (std::string data_home = internal::GetEnvironment("XDG_DATA_HOME"); !data_home.empty()) {
    base = data_home;
  } else if (std::string home = internal::GetEnvironment("HOME"); !home.empty()) {
    base = home + "/.local/share";
  } else {
    return Status::BadPath("no root for drive " + std::string(1, upper) + ": set " + variable);
  }
  *root = base + "/wbtrv32/drives/" + Lower(letter);
  return Status::OK();
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Finds the entry of `dir` named `component`, exactly or else as the one
// entry that differs only in the case of ASCII letters.
Status FindEntry(const std::string& dir, const std::string& component, bool must_exist, std::string* found) {
  struct stat st;
  const std::string exact = dir + "/" + component;
  // An exact name wins even if others differ from it only in case. lstat does not follow links, so
  // a dangling link counts as found.
  if (lstat(exact.c_str(), &st) == 0) {
    *found = component;
    return Status::OK();
  }
  if (errno != ENOENT) return internal::FromErrno(errno, exact);
  std::unique_ptr<DIR, DirCloser> handle(opendir(dir.c_str()));
  if (!handle) return internal::FromErrno(errno, dir);
  std::vector<std::string> matches;
  while (const dirent* entry = readdir(handle.get())) {
    if (EqualIgnoringCase(entry->d_name, component)) matches.emplace_back(entry->d_name);
  }
  if (matches.size() == 1) {
    *found = matches[0];
    return Status::OK();
  }
  // A name not there yet keeps the caller's spelling. Two or more matches fail even when
  // must_exist is false, since none can be preferred.
  if (matches.empty() && !must_exist) {
    *found = component;
    return Status::OK();
  }
  return Status::NotFound(exact + (matches.empty() ? "" : ": more than one entry differs only in case"));
}

}  // namespace

Status ResolvePath(std::string_view name, std::string* path, bool must_exist) {
  if (name.empty()) return Status::BadPath("empty path");
  if (name.find('\0') != std::string_view::npos) return Status::BadPath("path holds a NUL byte");
  if (!IsDrivePath(name)) {
    *path = std::string(name);
    return Status::OK();
  }
  std::vector<std::string> components;
  // Skips the letter and colon, so C:A.DAT and C:\A.DAT give the same components.
  size_t start = 2;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    std::string component(name.substr(start, end - start));
    if (component == "..") return Status::BadPath(std::string(name) + ": '..' is not allowed");
    if (!component.empty() && component != ".") components.push_back(std::move(component));
    // After the last component this is size + 1, which ends the loop. A trailing separator leaves
    // start at size, for one more, empty component that is dropped.
    start = end + 1;
  }
  if (components.empty()) return Status::BadPath(std::string(name) + ": no file name");
  std::string resolved;
  Status s = DriveRoot(name[0], &resolved);
  for (size_t i = 0; s.ok() && i < components.size(); ++i) {
    std::string entry;
    // Only the last component may be missing; every folder before it must exist.
    s = FindEntry(resolved, components[i], must_exist || i + 1 < components.size(), &entry);
    resolved += "/" + entry;
  }
  // A failed lookup ends the loop, and the partial path is dropped: *path changes only on success.
  if (!s.ok()) return s;
  *path = std::move(resolved);
  return Status::OK();
}

}  // namespace wbtrv32
