// The system calls under btrvutil's Env on Linux (os.h): dlopen and fork.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "system/os.h"

namespace btrvutil::os {

namespace {

// True if the call succeeded; else false with errno's words in *error.
bool Check(bool succeeded, std::string* error) {
  if (!succeeded) *error = wbtrv32::SystemErrorText(errno);
  return succeeded;
}

// RTLD_LOCAL keeps the library's symbols out of the global scope, so a
// library loaded later cannot bind to them; RTLD_DEEPBIND makes the library
// bind its own references to its own definitions first, so a BTRCALL that
// calls BTRCALL stays inside it even when another BTRCALL (the recorder's, in
// front of the program) is in the global scope. AddressSanitizer refuses
// RTLD_DEEPBIND, so the sanitizer build goes without: there only libraries
// that do not call their own exports through the global scope (ours) can be
// loaded.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDeepBind = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kDeepBind = 0;
#else
constexpr int kDeepBind = RTLD_DEEPBIND;
#endif
#else
constexpr int kDeepBind = RTLD_DEEPBIND;
#endif

std::string LoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

std::vector<std::string> StartUp(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool LoadBtrcall(const std::string& path, void** library,
                 BtrcallFunction* btrcall, std::string* error) {
  // A name without a slash would be searched for on the loader's path:
  // make it name the file in the current directory instead.
  const std::string file =
      path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  *library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | kDeepBind);
  if (*library == nullptr) {
    *error = LoaderError();
    return false;
  }
  dlerror();
  *btrcall = reinterpret_cast<BtrcallFunction>(dlsym(*library, "BTRCALL"));
  if (*btrcall == nullptr) *error = LoaderError();
  return true;
}

void UnloadBtrcall(void* library) { dlclose(library); }

bool ToLibraryPath(const std::string& name, std::string* bytes) {
  *bytes = name;
  return true;
}

LeadBytes LibraryPathLeadBytes() { return Cp932LeadBytes(); }

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string AbsolutePath(const std::string& path) {
  char buffer[PATH_MAX];
  if ((!path.empty() && path[0] == '/') ||
      getcwd(buffer, sizeof buffer) == nullptr)
    return path;
  return std::string(buffer) + "/" + path;
}

std::string LibrarySearchVariable() { return "LD_LIBRARY_PATH"; }

std::string BtrcallLibraryName() { return "libwbtrv32.so"; }

bool RunChild(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment,
              int* exit_status, std::string* error) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child tells a failed exec through this pipe, which exec closes.
  int report[2];
  if (!Check(::pipe2(report, O_CLOEXEC) == 0, error)) return false;
  // As system() does: Ctrl-C and Ctrl-\ reach the whole foreground group;
  // the child takes them as it would without btrvutil, which waits for its
  // status. SIGCHLD is the system's default meanwhile: left ignored by
  // btrvutil's own parent (or with SA_NOCLDWAIT), the system would reap the
  // child itself and its status would be lost. The child gets back what
  // btrvutil was given.
  struct sigaction ignore {
  }, default_action{}, old_int{}, old_quit{}, old_child{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  sigaction(SIGCHLD, &default_action, &old_child);
  const auto restore = [&] {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGCHLD, &old_child, nullptr);
  };
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    restore();
    int code = 0;
    for (const auto& [name, value] : environment) {
      if (setenv(name.c_str(), value.c_str(), 1) != 0) code = errno;
    }
    if (code == 0) execvp(argv[0], argv.data());
    code = code != 0 ? code : errno;
    while (::write(report[1], &code, sizeof code) < 0 && errno == EINTR) {
    }
    _exit(127);
  }
  bool started = Check(pid > 0, error);
  ::close(report[1]);
  int code = 0;
  ssize_t n = 0;
  while (started && (n = ::read(report[0], &code, sizeof code)) < 0 &&
         errno == EINTR) {
  }
  ::close(report[0]);
  if (started && n == sizeof code) {
    started = false;
    *error = wbtrv32::SystemErrorText(code);
  }
  int status = 0;
  pid_t waited = 0;
  while (pid > 0 && (waited = ::waitpid(pid, &status, 0)) < 0 &&
         errno == EINTR) {
  }
  const int wait_error = errno;
  restore();
  if (started && waited < 0) {
    // It ran, and how it ended is not known: never taken for success.
    *exit_status = -1;
    *error = std::strerror(wait_error);
    return true;
  }
  *exit_status = WIFEXITED(status)     ? WEXITSTATUS(status)
                 : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                       : 1;
  return started;
}

std::uint64_t ProcessId() { return static_cast<std::uint64_t>(::getpid()); }

void AtFork(void (*child)()) { pthread_atfork(nullptr, nullptr, child); }

std::string GetVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::uint32_t ThreadLastError() { return 0; }

void SetThreadLastError(std::uint32_t) {}

}  // namespace btrvutil::os
