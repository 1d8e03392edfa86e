#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "append_file.h"

namespace btrvutil {

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path,
                                             std::string* error) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = path + ": cannot open for appending: " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() { ::close(fd_); }

bool AppendFile::Append(std::string_view bytes) {
  // One write() for the whole record: with O_APPEND the kernel places it at
  // the end in one piece. A regular file takes it whole unless the disk is
  // full or a signal interrupts it; the rest is then written after.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::uint64_t CurrentProcessId() {
  return static_cast<std::uint64_t>(::getpid());
}

std::string EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace btrvutil
