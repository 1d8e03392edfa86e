// The system calls under Env, one system's each: env_posix.cpp (Linux),
// env_win32.cpp (Windows). Env's own code (env.cpp) is written once over
// these: its files, their write loops, a line's one append, the temporary
// file's name, a path's folder and the words of its errors. Nothing but
// env.cpp includes this header.
//
// Each call that can fail returns false with *error in the system's own
// words ("No space left on device", "Windows error 5 (Access is denied)").
// Paths are UTF-8.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_OS_H_
#define BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_OS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "system/env.h"

namespace btrvutil::os {

// An open file: a file descriptor, or a HANDLE.
using Handle = std::intptr_t;

// The characters that end a path's folder part: "/", or "\\/:".
extern const char kPathSeparators[];

// See Env for these.
std::vector<std::string> StartUp(int argc, char** argv);
bool StderrIsTerminal();
bool Stat(const std::string& path, FileInfo* info, std::string* error);

// Opens a regular file for reading; a folder is refused ("Is a directory").
bool OpenForReading(const std::string& path, Handle* file, std::string* error);

// Creates `path`, which must not exist (*exists tells that case apart), for
// writing, with the permissions any new file gets.
bool CreateNew(const std::string& path, Handle* file, bool* exists,
               std::string* error);

// Gives the file `to` (open as `handle`) the permissions of the file `from`.
bool CopyPermissions(const std::string& from, const std::string& to,
                     Handle handle, std::string* error);

// Opens `path` (creating it, never truncating it) so that every write goes
// to its end in one piece.
bool OpenForAppending(const std::string& path, Handle* file,
                      std::string* error);

// One read and one write of the system: *done may be less than `size`; a
// write that takes nothing is an error.
bool Read(Handle file, char* buffer, std::size_t size, std::size_t* done,
          std::string* error);
bool Write(Handle file, const char* bytes, std::size_t size, std::size_t* done,
           std::string* error);
bool Sync(Handle file, std::string* error);
bool Close(Handle file, std::string* error);

bool Remove(const std::string& path, std::string* error);
bool Rename(const std::string& from, const std::string& to, std::string* error);
// `folder` as SplitPath in env.cpp gives it: with its separator, or "" for
// the current folder.
bool SyncFolder(const std::string& folder, std::string* error);

// The library at `path` loaded with its symbols kept to itself, and its
// BTRCALL (null if it has none: *error then says why, and the library is
// loaded all the same). Unload with UnloadBtrcall.
bool LoadBtrcall(const std::string& path, void** library,
                 BtrcallFunction* btrcall, std::string* error);
void UnloadBtrcall(void* library);

bool ToLibraryPath(const std::string& name, std::string* bytes);
LeadBytes LibraryPathLeadBytes();
void CatchInterrupts();
bool Interrupted();
// The running executable's full name; "" if unknown.
std::string ExecutablePath();
std::string AbsolutePath(const std::string& path);
std::string LibrarySearchVariable();
std::string BtrcallLibraryName();
bool RunChild(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment,
              int* exit_status, std::string* error);
std::uint64_t ProcessId();
std::uint64_t RandomNumber();
void AtFork(void (*child)());
std::string GetVariable(const char* name);
// The thread's last-error value (GetLastError) and setting it; 0 and
// nothing where the system has none (Linux: errno is all).
std::uint32_t ThreadLastError();
void SetThreadLastError(std::uint32_t error);

}  // namespace btrvutil::os

#endif  // BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_OS_H_
