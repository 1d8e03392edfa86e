/*
 * Builds the data files and input files that the fault tests damage or load, and runs programs
 * against them under chosen limits. Record derives every byte from its number, so a test can
 * rebuild the expected records instead of storing them. Start hands a Child to Wait, which drains
 * its stderr, closes the descriptor and reaps the process. The mount helpers build on each other:
 * PrivateMounts, then MountTmpfs, then RemountReadOnly once the files are in place.
 */
#include "fault_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "wbtrv32/bulk_loader.h"
#include "wbtrv32/data_file.h"

namespace faults {

wbtrv32::FileSpec FixtureLayout() {
  wbtrv32::FileSpec layout;
  layout.record_length = 96;
  layout.keys = {{6, 8, false}, {0, 6, true}};
  return layout;
}

std::string Record(int i) {
  std::string r(96, ' ');
  char buf[16];
  // Neighbouring numbers get different codes, so key 1's order differs from load order: records 1,
  // 2 and 3 get G00003, G00001 and G00004.
  std::snprintf(buf, sizeof buf, "G%05d", (i * 13) % 5);
  r.replace(0, 6, buf);
  std::snprintf(buf, sizeof buf, "%08d", i);
  r.replace(6, 8, buf);
  for (int j = 20; j < 96; ++j) r[j] = static_cast<char>((i * 31 + j * 7) & 0xFF);
  return r;
}

std::vector<std::string> Records(int first, int count) {
  std::vector<std::string> records;
  for (int i = first; i < first + count; ++i) records.push_back(Record(i));
  return records;
}

void MakeDataFile(const std::string& path, const std::vector<std::string>& records) {
  wbtrv32::Status s = wbtrv32::CreateDataFile(path, FixtureLayout(), wbtrv32::IfExists::kOverwrite);
  ASSERT_TRUE(s.ok()) << path << ": " << s.ToString();
  std::unique_ptr<wbtrv32::BulkLoader> loader;
  s = wbtrv32::BulkLoader::Begin(path, &loader);
  for (const std::string& r : records) {
    // The first failure sticks in s and skips the remaining calls, so loader is not touched when
    // Begin fails.
    if (s.ok()) s = loader->Add(r);
  }
  if (s.ok()) s = loader->Commit();
  ASSERT_TRUE(s.ok()) << path << ": " << s.ToString();
}

void WriteFixedInput(const std::string& path, int first, int count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int i = first; i < first + count; ++i) out << Record(i);
  // Closing flushes the buffer, so a late write error still shows in good().
  out.close();
  ASSERT_TRUE(out.good()) << path;
}

Child Start(const std::vector<std::string>& argv, const std::function<void()>& in_child) {
  int fds[2];
  // Close-on-exec drops both pipe ends in the program; the copy that dup2 makes on stderr stays
  // open.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (in_child) in_child();
    execv(args[0], args.data());
    // Reached only if execv fails; _exit skips the exit handlers and stdio buffers copied from the
    // test process.
    _exit(127);
  }
  // While the parent held this write end, Wait would never see end of file.
  close(fds[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

void Wait(Child child, int* wait_status, std::string* err) {
  err->clear();
  char buf[4096];
  ssize_t n;
  // Reading comes before waitpid, since a child that fills the pipe blocks until someone reads.
  while ((n = read(child.stderr_fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) err->append(buf, static_cast<std::size_t>(n));
  }
  close(child.stderr_fd);
  while (waitpid(child.pid, wait_status, 0) < 0 && errno == EINTR) {
  }
}

void RunProgram(const std::vector<std::string>& argv, int* wait_status, std::string* err,
         const std::function<void()>& in_child) {
  Wait(Start(argv, in_child), wait_status, err);
}

bool PrivateMounts(std::string* why) {
  if (unshare(CLONE_NEWNS) != 0) {
    *why = std::string("no mount namespace here (unshare: ") + std::strerror(errno) + ")";
    return false;
  }
  // The new namespace inherits shared propagation, which would carry later mounts back to the
  // system.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = std::string("cannot make mounts private: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool MountTmpfs(const std::string& dir, std::size_t bytes, std::string* why) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    *why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool RemountReadOnly(const std::string& dir, std::string* why) {
  // A remount replaces the flags, so nosuid and nodev are given again.
  if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
    *why = std::string("cannot remount read-only: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace faults
