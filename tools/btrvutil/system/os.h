// The system calls under what btrvutil's Env adds to the core's, one
// system's each: env_posix.cpp (Linux), env_win32.cpp (Windows). Env's own
// code (env.cpp) is written once over these; files are the core's
// (wbtrv32/env.h). Nothing but env.cpp includes this header.
//
// Each call that can fail returns false with *error in the system's own
// words (wbtrv32::SystemErrorText: "Windows error 126 (The specified module
// could not be found)"). Paths are UTF-8.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_OS_H_
#define BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_OS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "system/env.h"

namespace btrvutil::os {

// See Env for these.
std::vector<std::string> StartUp(int argc, char** argv);
bool StderrIsTerminal();

// The library at `path` loaded with its symbols kept to itself, and its
// BTRCALL (null if it has none: *error then says why, and the library is
// loaded all the same). Unload with UnloadBtrcall.
bool LoadBtrcall(const std::string& path, void** library,
                 BtrcallFunction* btrcall, std::string* error);
void UnloadBtrcall(void* library);

bool ToLibraryPath(const std::string& name, std::string* bytes);
LeadBytes LibraryPathLeadBytes();
// The running executable's full name; "" if unknown.
std::string ExecutablePath();
std::string AbsolutePath(const std::string& path);
std::string LibrarySearchVariable();
std::string BtrcallLibraryName();
bool RunChild(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment,
              int* exit_status, std::string* error);
std::uint64_t ProcessId();
void AtFork(void (*child)());
std::string GetVariable(const char* name);
// The thread's last-error value (GetLastError) and setting it; 0 and
// nothing where the system has none (Linux: errno is all).
std::uint32_t ThreadLastError();
void SetThreadLastError(std::uint32_t error);

}  // namespace btrvutil::os

#endif  // BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_OS_H_
