// Env on Linux (wbtrv32/env.h): POSIX files, flock, signals.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "env_shared.h"
#include "platform.h"
#include "wbtrv32/env.h"

namespace wbtrv32 {

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

using internal::FromErrno;

// The failure that errno says, in the system's words alone.
Status LastError() { return FromErrno(errno, ""); }

// ---- Interrupts.

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");
// The end of the pipe that wakes the watcher; -1 until it runs.
int wake_fd = -1;

extern "C" void OnInterrupt(int) {
  const int saved = errno;
  interrupted.store(true);
  if (wake_fd >= 0) {
    const char byte = 0;
    const ssize_t n = ::write(wake_fd, &byte, 1);
    (void)n;  // the pipe may be full of earlier wakes: the watcher is up already
  }
  errno = saved;
}

// Wakes on each interrupt, gives the command half a second to stop by
// itself, then ends it (internal::Leftovers::EndInterrupted), unless it has
// stopped catching them or put a file in place. Runs with every signal
// blocked, so that the signals reach the command's own thread and break its
// waits.
void Watch(int wake) {
  for (;;) {
    char byte;
    if (::read(wake, &byte, 1) <= 0) continue;
    timespec grace{0, 500 * 1000 * 1000};
    while (nanosleep(&grace, &grace) != 0 && errno == EINTR) {
    }
    internal::Leftovers::Get().EndInterrupted();
  }
}

void StartWatcher() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread(Watch, fds[0]).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  wake_fd = fds[1];
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
// What each of kInterrupts did before the first scope, put back after the
// last.
struct sigaction saved_actions[3];

void CatchSignals() {
  interrupted = false;
  // Without SA_RESTART: a read or an open that waits returns EINTR. A
  // signal that this process was started with ignored (SIGHUP under nohup,
  // SIGINT in a shell's background job) stays ignored.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kInterrupts); ++i) {
    if (sigaction(kInterrupts[i], nullptr, &saved_actions[i]) == 0 && saved_actions[i].sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(kInterrupts[i], &action, nullptr);
  }
}

void RestoreSignals() {
  for (size_t i = 0; i < std::size(kInterrupts); ++i) sigaction(kInterrupts[i], &saved_actions[i], nullptr);
}

class PosixInterruptScope : public InterruptScope {
 public:
  ~PosixInterruptScope() override {
    if (internal::Leftovers::Get().EndScope() == 0) RestoreSignals();
  }
};

// ---- Files.

// The permission bits a new file gets: 0666 less the umask, which can only
// be read by setting it (once, at the first file made).
mode_t NewFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

class PosixReadableFile : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  ~PosixReadableFile() override { ::close(fd_); }

  Status Read(char* buffer, size_t size, size_t* got) override {
    ssize_t n;
    while ((n = ::read(fd_, buffer, size)) < 0 && errno == EINTR && !interrupted) {
    }
    *got = n > 0 ? static_cast<size_t>(n) : 0;
    return n >= 0 ? Status::OK() : LastError();
  }

 private:
  int fd_;
};

class PosixWritableFile : public WritableFile {
 public:
  // `final_mode`: the permission bits Close() gives the file, or -1 to
  // leave them.
  PosixWritableFile(int fd, int final_mode) : fd_(fd), final_mode_(final_mode) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = ENOSPC;  // a regular file takes nothing when full
      if (n <= 0) return LastError();
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return Status::OK();
  }

  Status Sync() override { return ::fsync(fd_) == 0 ? Status::OK() : LastError(); }

  Status Close() override {
    Status s;
    if (final_mode_ >= 0 && ::fchmod(fd_, static_cast<mode_t>(final_mode_)) != 0) s = LastError();
    const int fd = fd_;
    fd_ = -1;
    // After EINTR the descriptor is closed all the same (Linux).
    if (::close(fd) != 0 && errno != EINTR && s.ok()) s = LastError();
    return s;
  }

 private:
  int fd_;
  int final_mode_;
};

class PosixAppendFile : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }

  Status Append(std::string_view bytes, size_t* written) override {
    // One write of a file opened for appending: the system places it at the
    // end in one piece. A local regular file takes it whole unless the disk
    // is full; the rest is then not written, lest another process's line
    // fall between the two pieces.
    ssize_t n;
    while ((n = ::write(fd_, bytes.data(), bytes.size())) < 0 && errno == EINTR) {
    }
    *written = n > 0 ? static_cast<size_t>(n) : 0;
    if (n < 0) return LastError();
    if (*written == bytes.size()) return Status::OK();
    return Status::IoError("only " + std::to_string(*written) + " of " + std::to_string(bytes.size()) +
                           " bytes written");
  }

 private:
  int fd_;
};

class PosixFileLock : public FileLock {
 public:
  PosixFileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // The file goes before the lock: a writer that opens it meanwhile finds
  // the name gone once it has the lock, and tries again.
  ~PosixFileLock() override {
    internal::Leftovers::Get().Remove(path_);
    ::close(fd_);
  }

 private:
  int fd_;
  std::string path_;
};

class PosixEnv : public Env {
 public:
  Status Stat(const std::string& path, FileInfo* info) override {
    *info = FileInfo();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Status::OK() : LastError();
    info->kind = S_ISREG(st.st_mode) ? FileKind::kRegular : S_ISDIR(st.st_mode) ? FileKind::kDirectory : FileKind::kOther;
    if (info->kind == FileKind::kRegular) info->size = static_cast<uint64_t>(st.st_size);
    info->identity.volume = static_cast<uint64_t>(st.st_dev);
    info->identity.file = static_cast<uint64_t>(st.st_ino);
    return Status::OK();
  }

  Status OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>* file) override {
    int fd;
    // A FIFO's open waits for a writer: until an interrupt comes.
    while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR && !interrupted) {
    }
    if (fd < 0) return LastError();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return FromErrno(EISDIR, "");
    }
    *file = std::make_unique<PosixReadableFile>(fd);
    return Status::OK();
  }

  Status CreateBeside(const std::string& path, const std::string& role, std::string* temporary,
                      std::unique_ptr<WritableFile>* file) override {
    std::string folder, name;
    SplitPath(path, &folder, &name);
    if (name.empty()) return Status::BadPath("no file name");
    struct stat target {};
    const bool replaces = ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate = internal::TemporaryName(folder, name, role, RandomNumber());
      // 0600 (less the umask) from the first byte: private until the owner
      // and the permissions of the file it replaces are given to it.
      const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return LastError();
      internal::Leftovers::Get().Add(candidate);
      Status s = replaces ? TakeOwnerAndMode(fd, target) : Status::OK();
      if (!s.ok()) {
        ::close(fd);
        internal::Leftovers::Get().Remove(candidate);
        return s;
      }
      *temporary = candidate;
      *file = std::make_unique<PosixWritableFile>(
          fd, static_cast<int>(replaces ? target.st_mode & 07777 : NewFileMode()));
      return Status::OK();
    }
    return Status::IoError("no free temporary name");
  }

  Status OpenForAppending(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return LastError();
    *file = std::make_unique<PosixAppendFile>(fd);
    return Status::OK();
  }

  Status RemoveFile(const std::string& path) override {
    int err = 0;
    internal::Leftovers::Get().Remove(path, &err);
    return err == 0 ? Status::OK() : FromErrno(err, "");
  }

  Status RenameFile(const std::string& from, const std::string& to, bool replace) override {
    return internal::Leftovers::Get().Move(from, [&] {
      if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? Status::OK() : LastError();
      // link() never replaces: an existing `to` is refused even if it
      // appeared a moment ago.
      if (::link(from.c_str(), to.c_str()) != 0) return LastError();
      ::unlink(from.c_str());
      return Status::OK();
    });
  }

  Status SyncFolderOf(const std::string& path) override {
    std::string folder, name;
    SplitPath(path, &folder, &name);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LastError();
    // A file system that cannot sync a folder (EINVAL) has nothing to sync.
    const Status s = ::fsync(fd) == 0 || errno == EINVAL ? Status::OK() : LastError();
    ::close(fd);
    return s;
  }

  Status LockFile(const std::string& path, std::unique_ptr<FileLock>* lock) override {
    for (int attempt = 0; attempt < 100; ++attempt) {
      // O_NOFOLLOW: a link put in the lock file's place is not followed.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
      if (fd < 0) return LastError();
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? Status::Busy("another writer holds it") : FromErrno(err, "");
      }
      // The writer that held it may have removed the file after this one
      // opened it: then this lock is on a file no other writer looks at.
      struct stat held {}, named {};
      if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        internal::Leftovers::Get().Add(path);
        *lock = std::make_unique<PosixFileLock>(fd, path);
        return Status::OK();
      }
      ::close(fd);
    }
    return Status::Busy("another writer holds it");
  }

  std::unique_ptr<InterruptScope> CatchInterrupts(const std::string& farewell) override {
    static std::once_flag started;
    std::call_once(started, StartWatcher);
    if (internal::Leftovers::Get().BeginScope(farewell) == 1) CatchSignals();
    return std::make_unique<PosixInterruptScope>();
  }

  bool Interrupted() override { return interrupted; }

  void SleepForMicroseconds(int micros) override {
    timespec wait{micros / 1000000, static_cast<long>(micros % 1000000) * 1000};
    nanosleep(&wait, nullptr);  // an interrupt ends it early
  }

  uint64_t RandomNumber() override {
    uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    for (size_t have = 0; have < sizeof value;) {
      const ssize_t n = getrandom(bytes + have, sizeof value - have, 0);
      if (n < 0 && errno != EINTR) {
        // No random source (a kernel without getrandom): the clock's and the
        // process's bits still differ between processes.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return value ^ static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
               static_cast<uint64_t>(::getpid()) << 40;
      }
      have += n > 0 ? static_cast<size_t>(n) : 0;
    }
    return value;
  }

 private:
  // Gives the file `fd` the owner and group of `target`, and its permissions
  // plus reading and writing for the owner.
  static Status TakeOwnerAndMode(int fd, const struct stat& target) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) return LastError();
    if ((made.st_uid != target.st_uid || made.st_gid != target.st_gid) &&
        ::fchown(fd, target.st_uid, target.st_gid) != 0) {
      if (errno != EPERM) return LastError();
      return Status::NoPermission("it belongs to user " + std::to_string(target.st_uid) + ", group " +
                                  std::to_string(target.st_gid) +
                                  ", and a file made by this user cannot be given to them: run as its owner "
                                  "or as root");
    }
    if (::fchmod(fd, (target.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0) return LastError();
    return Status::OK();
  }
};

}  // namespace

Env* Env::Default() {
  static Env* env = new PosixEnv();
  return env;
}

}  // namespace wbtrv32

namespace wbtrv32::internal {

int Leftovers::UnlinkError(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

void Leftovers::Exit(const std::string& farewell) {
  std::string line = farewell + "\n";
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  _exit(130);
}

}  // namespace wbtrv32::internal
