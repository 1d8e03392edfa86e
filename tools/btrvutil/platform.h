// What btrvutil asks of the operating system, behind one interface:
// platform_posix.cpp on Linux, platform_win32.cpp on Windows. Text and paths
// are UTF-8 throughout btrvutil; on Windows this layer turns them into the
// system's wide form.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_PLATFORM_H_
#define BTRVTEST_TOOLS_BTRVUTIL_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace btrvutil {

// Prepares the process for a command and returns its arguments, argv[0]
// first, as UTF-8. On Linux they are argv as given. On Windows they come
// from the wide command line, so that any file name reaches the command
// whatever the code page; the record manager's core is told that its paths
// are UTF-8; stdout is made binary (records go out byte for byte); and a
// console shows UTF-8 while btrvutil runs.
std::vector<std::string> StartUp(int argc, char** argv);

// The bytes of a file name from the command line as a BTRCALL library takes
// them (the key buffer of an open): the name itself on Linux; on Windows in
// the system's ANSI code page, as programs there hand names to BTRCALL.
// False if a character of the name has no byte sequence there.
bool ToLibraryPath(const std::string& name, std::string* bytes);

// True if stderr is a terminal that can show a progress line.
bool StderrIsTerminal();

// std::fopen for a UTF-8 path.
std::FILE* OpenFile(const std::string& path, const char* mode);

// Empty if something other than a directory exists at `path`, else why not
// (in the words of CLI11's ExistingFile, whose own check would read a name in
// the ANSI code page on Windows).
std::string CheckExistingFile(const std::string& path);

// POSIX getline: reads the next line of `file`, its '\n' included, into
// *line (malloc'd, grown as needed; *capacity its size). Returns its length
// in bytes, or -1 at the end of the file or on an error (std::ferror tells
// which).
std::int64_t ReadLine(char** line, std::size_t* capacity, std::FILE* file);

// The size of the regular file at `path`; false if there is none.
bool RegularFileSize(const std::string& path, std::uint64_t* size);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_PLATFORM_H_
