// What BTRCALL's own path (opening and reading data files, the trace) and
// the copy window ask of the operating system: platform_posix.cpp on Linux,
// platform_win32.cpp on Windows. Writing files goes through Env
// (wbtrv32/env.h), whose system implementations build on the error mapping
// here; nothing here depends on Env, so the Windows DLL takes none of it.
// Paths are the system's own: POSIX paths on Linux; on Windows native paths
// whose bytes are in the system's ANSI code page, as a caller hands them to
// BTRCALL, or in UTF-8 where the program said so (SetPathEncoding,
// wbtrv32/drive_path.h).
#ifndef WBTRV32_SRC_PLATFORM_H_
#define WBTRV32_SRC_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wbtrv32/status.h"

namespace wbtrv32::internal {

// Reads up to `size` bytes from the start of the regular file at `path` into
// `buffer` without blocking on it. Stores the bytes read in *got and the
// file's size in *file_size. NotRegularFile for a directory, FIFO, device or
// socket (checked before anything is read); the system's refusals as
// FromErrno (or, on Windows, FromWindowsError) maps them.
Status ReadFileStart(const std::string& path, void* buffer, size_t size, size_t* got, uint64_t* file_size);

// The name that sqlite3_open_v2 (UTF-8) needs for `path`, before the "file:"
// guard of SqliteFileName. The path itself on Linux.
std::string SqlitePathOf(const std::string& path);

// Sets SQLite up, once, for the data files the core opens; call it before
// opening one. On Windows SQLite then opens them so that a writer may
// replace a file by name while readers hold it (sharing its deletion, as a
// POSIX system always does), and a drive without its disk fails the open
// instead of asking the user. Nothing to do on Linux.
void PrepareSqlite();

// The value of the environment variable `name`; empty when it is unset. On
// Windows it comes from the wide environment, as UTF-8.
std::string GetEnvironment(const char* name);

// Appends `text` to the file named `path` (a value of GetEnvironment) in one
// write, creating the file if need be, so that lines of several processes do
// not mix. Failures are ignored.
void AppendToFile(const std::string& path, std::string_view text);

// The time now in UTC as "YYYY-MM-DDTHH:MM:SS.uuuuuuZ".
std::string UtcTimestamp();

// What lies at `path`, the last component not followed if it is a link.
enum class PathKind { kMissing, kRegularFile, kOther };
Status KindOfPath(const std::string& path, PathKind* kind);

// The memory this process may use, in bytes: the machine's physical memory,
// or less where the process's control group (Linux) sets a lower limit
// (CgroupMemoryLimit); 0 if the system does not say.
uint64_t UsableMemory();

// Has `prepare` run before each fork of the process (in the forking thread),
// and `parent` and `child` after it in the parent and in the child, whose
// only thread the forking one is (POSIX pthread_atfork); nothing where the
// system has no fork (Windows). For a lock that a fork must not leave held:
// `prepare` takes it, `parent` and `child` give it back.
void OnFork(void (*prepare)(), void (*parent)(), void (*child)());

// Tells the system that the `size` bytes at `buffer`, freshly allocated and
// about to be filled, are best held in large pages where it gives them
// (Linux: transparent huge pages), which saves a page fault per 4 KiB of a
// buffer of many megabytes. A hint: nothing on Windows, nothing if refused.
void PreferLargePages(void* buffer, size_t size);

// The one place per system where the system's error code becomes a kind of
// failure; `what` is usually the path, and the message carries the system's
// own text (SystemErrorText); an empty `what` leaves that text alone.
#ifdef _WIN32
// A Windows error code (GetLastError).
Status FromWindowsError(unsigned long error, const std::string& what);
#else
// An errno value.
Status FromErrno(int err, const std::string& what);
#endif

}  // namespace wbtrv32::internal

#endif  // WBTRV32_SRC_PLATFORM_H_
