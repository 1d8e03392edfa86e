/*
 * Finds the executable's folder through /proc, makes paths absolute by joining text, and hands the
 * process over to another program with execvp.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "launch.h"

namespace btrvutil {

std::string OwnFolder() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string is built from the count it returns.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  const std::string path(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return path;
  return std::string(buffer) + "/" + path;
}

void ReplaceProcess(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& environment,
                    std::string* error) {
  for (const auto& [name, value] : environment) {
    if (setenv(name.c_str(), value.c_str(), 1) != 0) {
      *error = "cannot set " + name + ": " + std::strerror(errno);
      return;
    }
  }
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  // execvp takes the array's end from this null pointer.
  argv.push_back(nullptr);
  // A successful exec discards this program's memory, unwritten stdio buffers included, so they
  // are flushed first.
  std::fflush(nullptr);
  // Returns only on failure; the variables set above then stay set in this process.
  execvp(argv[0], argv.data());
  *error = args[0] + ": cannot run it: " + std::strerror(errno);
}

}  // namespace btrvutil
