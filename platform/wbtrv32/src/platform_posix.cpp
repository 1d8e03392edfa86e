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
#include <random>

#include "wbtrv32/cgroup_memory.h"
#include "wbtrv32/drive_path.h"

#include "platform.h"
#include "sqlite_util.h"

namespace wbtrv32 {

void SetPathEncoding(PathEncoding) {}

}  // namespace wbtrv32

namespace wbtrv32::internal {
namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status SyncPath(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno, path);
  int rc = fsync(fd);
  int err = errno;
  close(fd);
  // Some file systems cannot sync a directory; the data itself is synced.
  if (rc != 0 && !(flags & O_DIRECTORY && err == EINVAL)) return FromErrno(err, path);
  return Status::OK();
}

}  // namespace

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
  if (errno != ENOENT) return FromErrno(errno, path);
  *kind = PathKind::kMissing;
  return Status::OK();
}

Status MakeTempFileBeside(const std::string& target, std::string* temp) {
  size_t slash = target.rfind('/');
  std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) return Status::BadPath(target + ": no file name");
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::mt19937 random(device());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + "." + name + ".load-";
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      *temp = std::move(candidate);
      return Status::OK();
    }
    if (errno != EEXIST) return FromErrno(errno, DirectoryOf(target));
  }
  return Status::IoError(target + ": no free temporary name");
}

Status FileMode(const std::string& path, int* mode) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FromErrno(errno, path);
  *mode = static_cast<int>(st.st_mode & 07777);
  return Status::OK();
}

Status SetModeAndSync(const std::string& path, int mode) {
  if (mode >= 0 && chmod(path.c_str(), static_cast<mode_t>(mode) & 07777) != 0) return FromErrno(errno, path);
  return SyncPath(path, O_RDONLY);
}

Status PutInPlace(const std::string& temp, const std::string& target, bool replace) {
  if (!replace) {
    // link() never replaces: an existing target is refused even if it
    // appeared after the temporary file was made.
    if (link(temp.c_str(), target.c_str()) != 0) return FromErrno(errno, target);
    unlink(temp.c_str());
  } else if (rename(temp.c_str(), target.c_str()) != 0) {
    return FromErrno(errno, target);
  }
  return SyncPath(DirectoryOf(target), O_RDONLY | O_DIRECTORY);
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

uint64_t UsableMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  const uint64_t physical = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
  const std::optional<uint64_t> limit = CgroupMemoryLimit("/");
  return limit && (physical == 0 || *limit < physical) ? *limit : physical;
}

void OnFork(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }

void PreferLargePages(void* buffer, size_t size) {
#ifdef MADV_HUGEPAGE
  // madvise wants whole pages: the ones that lie wholly inside the buffer.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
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
  std::snprintf(text, sizeof text, "%s.%06ldZ", stamp, static_cast<long>(now.tv_usec));
  return text;
}

}  // namespace wbtrv32::internal
