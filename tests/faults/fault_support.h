// Fixtures for the fault tests: a fresh directory, data files built with the
// record manager's core, child processes, and a private mount namespace for
// small and read-only file systems.
#ifndef BTRVTEST_TESTS_FAULTS_FAULT_SUPPORT_H_
#define BTRVTEST_TESTS_FAULTS_FAULT_SUPPORT_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "temp_files.h"
#include "wbtrv32/file_layout.h"

namespace faults {

using btrv_test::ListDir;
using btrv_test::ReadBytes;
using btrv_test::TempDir;
using btrv_test::WriteBytes;


// 96-byte records, key 0 = bytes 6-13 without duplicates, key 1 = bytes 0-5
// with duplicates (the program's file has this shape).
wbtrv32::FileSpec FixtureLayout();
// Record i: key 0 the 8 digits of i + first, key 1 one of five codes, text
// bytes made from i (including NUL and bytes above 0x7F).
std::string Record(int i);
std::vector<std::string> Records(int first, int count);

// Creates a data file at path and loads records into it; fails the test on
// error (check with ASSERT_NO_FATAL_FAILURE).
void MakeDataFile(const std::string& path, const std::vector<std::string>& records);
// Writes records back to back (btrvutil's fixed format).
void WriteFixedInput(const std::string& path, int first, int count);


// A program run in a child process.
struct Child {
  pid_t pid = -1;
  int stderr_fd = -1;
};
// Starts argv[0] with the arguments; `in_child` runs in the child before exec
// (limits, signal dispositions, credentials).
Child Start(const std::vector<std::string>& argv, const std::function<void()>& in_child = {});
// Waits for the child; stores its wait status and what it wrote to stderr.
void Wait(Child child, int* wait_status, std::string* err);
// Start + Wait.
void RunProgram(const std::vector<std::string>& argv, int* wait_status, std::string* err,
         const std::function<void()>& in_child = {});

// Moves this process into a mount namespace of its own (mounts made later are
// seen by it and its children only). False with *why set if the system does
// not allow it. Each test case runs in a process of its own under CTest.
bool PrivateMounts(std::string* why);
// Mounts a tmpfs of `bytes` at dir (inside PrivateMounts); false with *why.
bool MountTmpfs(const std::string& dir, std::size_t bytes, std::string* why);
// Remounts the tmpfs at dir read-only.
bool RemountReadOnly(const std::string& dir, std::string* why);

}  // namespace faults

#endif  // BTRVTEST_TESTS_FAULTS_FAULT_SUPPORT_H_
