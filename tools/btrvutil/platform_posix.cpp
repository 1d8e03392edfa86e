/*
 * Answers the platform questions almost directly from POSIX calls, passing names through as plain
 * bytes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace btrvutil {

std::vector<std::string> StartUp(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool ToLibraryPath(const std::string& name, std::string* bytes) {
  *bytes = name;
  return true;
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string CheckExistingFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links: a link to a directory is reported as a directory, and a dangling
  // link as missing.
  if (::stat(path.c_str(), &st) != 0) return "File does not exist: " + path;
  if (S_ISDIR(st.st_mode)) return "File is actually a directory: " + path;
  return {};
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::int64_t ReadLine(char** line, std::size_t* capacity, std::FILE* file) {
  return getline(line, capacity, file);
}

bool RegularFileSize(const std::string& path, std::uint64_t* size) {
  struct stat st {};
  // Directories, pipes and devices are refused as well as missing files, because st_size is a byte
  // count of contents only for a regular file.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

}  // namespace btrvutil
