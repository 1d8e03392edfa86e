// Drive paths: where a file name that a caller gives lies on this system.
#ifndef WBTRV32_DRIVE_PATH_H_
#define WBTRV32_DRIVE_PATH_H_

#include <string>
#include <string_view>

#include "wbtrv32/status.h"

namespace wbtrv32 {

// Turns `name` into the POSIX path to open and stores it in *path.
//
// A drive path "X:\dir\file" (drive letter in either case) lies under the
// root of drive X: the directory named by the environment variable
// WBTRV32_DRIVE_X (letter in capitals), else
// ${XDG_DATA_HOME:-$HOME/.local/share}/wbtrv32/drives/x (letter in small
// letters). Backslashes and slashes separate components; empty and "."
// components are skipped; a ".." component is refused with BadPath. A
// component that does not exist with its exact spelling matches the one entry
// of its directory that differs from it only in the case of ASCII letters
// (NotFound if there is none or more than one). The last component need not
// exist if `must_exist` is false (for creating a file).
//
// Any other name (a POSIX path, absolute or relative) is returned as given.
// An empty name or one holding a NUL byte is BadPath.
//
// On Windows drive letters name real drives: every name other than an empty
// one or one holding a NUL byte is returned as given, for the system to
// resolve.
Status ResolvePath(std::string_view name, std::string* path, bool must_exist = true);

// How the bytes of a path handed to the core are to be read on Windows: in
// the system's ANSI code page (the default, as BTRCALL's callers hand them),
// or as UTF-8, for a program that takes its paths from the wide command line
// and must reach every file name. Call it before any other call of the core;
// it does nothing on Linux, where a path is bytes.
enum class PathEncoding { kSystemCodePage, kUtf8 };
void SetPathEncoding(PathEncoding encoding);

}  // namespace wbtrv32

#endif  // WBTRV32_DRIVE_PATH_H_
