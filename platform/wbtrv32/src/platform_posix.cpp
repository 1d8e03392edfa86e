#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.h"
#include "sqlite_util.h"

namespace wbtrv32::internal {

Status ReadFileStart(const std::string& path, void* buffer, size_t size, size_t* got, uint64_t* file_size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FromErrno(errno, path);
  if (!S_ISREG(st.st_mode)) return Status::NotRegularFile(path);
  // O_NONBLOCK: a FIFO swapped in after the stat must not hang the open.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FromErrno(errno, path);
  ssize_t read = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) read = pread(fd, buffer, size, 0);
  int err = errno;
  close(fd);
  if (!S_ISREG(st.st_mode)) return Status::NotRegularFile(path);
  if (read < 0) return FromErrno(err, path);
  *got = static_cast<size_t>(read);
  *file_size = static_cast<uint64_t>(st.st_size);
  return Status::OK();
}

// The one place where an errno value becomes a kind of failure.
Status FromErrno(int err, const std::string& what) {
  std::string msg = what + ": " + std::strerror(err);
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return Status::NotFound(msg);
    case EACCES:
    case EPERM:
    case EROFS:
      return Status::NoPermission(msg);
    case ENAMETOOLONG:
    case ELOOP:
      return Status::BadPath(msg);
    case EEXIST:
      return Status::FileExists(msg);
    case ENOMEM:
      return Status::Internal(msg);
    default:
      return Status::IoError(msg);
  }
}

std::string SqlitePathOf(const std::string& path) { return path; }

std::string GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void AppendToFile(const std::string& path, std::string_view text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return;
  ssize_t written = write(fd, text.data(), text.size());
  (void)written;
  close(fd);
}

std::string UtcTimestamp() {
  timeval now;
  gettimeofday(&now, nullptr);
  tm utc;
  gmtime_r(&now.tv_sec, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%s.%06ldZ", stamp, static_cast<long>(now.tv_usec));
  return text;
}

}  // namespace wbtrv32::internal
