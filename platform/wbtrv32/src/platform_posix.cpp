/*
 * Answers the core's questions to the operating system with POSIX calls. Failures in reading or
 * classifying a path go through FromErrno, which sorts the errno value into a kind of status and
 * takes its words from SystemErrorText; AppendToFile drops its failures instead. Because later
 * calls may overwrite errno, it is passed on at once or saved first. Steps that need no work on
 * this system are empty functions.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "wbtrv32/cgroup_memory.h"
#include "wbtrv32/drive_path.h"
#include "wbtrv32/env.h"

#include "platform.h"

namespace wbtrv32 {

// Paths go to the system as the bytes they are, so the choice of encoding changes nothing.
void SetPathEncoding(PathEncoding) {}

// The one place where an errno value becomes words.
std::string SystemErrorText(unsigned long code) { return std::strerror(static_cast<int>(code)); }

}  // namespace wbtrv32

namespace wbtrv32::internal {

Status ReadFileStart(const std::string& path, void* buffer, size_t size, size_t* got, uint64_t* file_size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FromErrno(errno, path);
  // Asked before the open, because merely opening a device can have an effect on it.
  if (!S_ISREG(st.st_mode)) return Status::NotRegularFile(path);
  // O_NONBLOCK: a FIFO swapped in after the stat must not hang the open.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FromErrno(errno, path);
  ssize_t read = -1;
  // The name may lead to another file since the stat, so the type is checked again on the open
  // descriptor. If fstat itself fails, read stays -1 and its errno is what gets reported.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) read = pread(fd, buffer, size, 0);
  // Saved because close may change errno.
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
  const std::string words = SystemErrorText(static_cast<unsigned long>(err));
  const std::string msg = what.empty() ? words : what + ": " + words;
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

void PrepareSqlite() {}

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

Status KindOfPath(const std::string& path, PathKind* kind) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    *kind = S_ISREG(st.st_mode) ? PathKind::kRegularFile : PathKind::kOther;
    return Status::OK();
  }
  // Only ENOENT counts as missing. A parent that is not a directory (ENOTDIR) comes back as a
  // NotFound status, with *kind left unset.
  if (errno != ENOENT) return FromErrno(errno, path);
  *kind = PathKind::kMissing;
  return Status::OK();
}

uint64_t UsableMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  const uint64_t physical = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
  const std::optional<uint64_t> limit = CgroupMemoryLimit("/");
  // The limit also stands in when the physical size is unknown. With 8 GiB of memory, a limit of 2
  // GiB gives 2 GiB, and one of 16 GiB gives 8 GiB.
  return limit && (physical == 0 || *limit < physical) ? *limit : physical;
}

// Handlers add up and cannot be taken back, so registering the same ones twice runs them twice per
// fork.
void OnFork(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }

void PreferLargePages(void* buffer, size_t size) {
#ifdef MADV_HUGEPAGE
  // madvise wants whole pages: the ones that lie wholly inside the buffer.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // The start rounds up and the end down. With pages of 4096 bytes, a buffer at 5000 of 10000
  // bytes gives 8192 to 12288, one page; a buffer without a whole page gives no range and is
  // skipped.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + size) / page * page;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)buffer;
  (void)size;
#endif
}

std::string UtcTimestamp() {
  timeval now;
  gettimeofday(&now, nullptr);
  tm utc;
  gmtime_r(&now.tv_sec, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  char text[48];
  // Padded to six digits, so that 1500 microseconds read .001500 and stamps of the same length
  // sort by time.
  std::snprintf(text, sizeof text, "%s.%06ldZ", stamp, static_cast<long>(now.tv_usec));
  return text;
}

}  // namespace wbtrv32::internal
