// Windows only: the conversions between the paths the core is handed and
// the wide form the system takes (platform_win32.cpp), for env_win32.cpp.
#ifndef WBTRV32_SRC_PLATFORM_WIN32_H_
#define WBTRV32_SRC_PLATFORM_WIN32_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace wbtrv32::internal {

// Text in `code_page` into UTF-16; false if it holds a byte sequence that
// the code page does not define.
bool ToWide(UINT code_page, std::string_view text, std::wstring* wide);

// UTF-16 into UTF-8.
std::string ToUtf8(std::wstring_view wide);

// A path as the core is handed it (the ANSI code page, or UTF-8 where the
// program said so: SetPathEncoding) into its wide form, and back; false
// where a character has no form on the other side.
bool WidePath(const std::string& path, std::wstring* wide);
bool FromWide(std::wstring_view wide, std::string* path);

}  // namespace wbtrv32::internal

#endif  // WBTRV32_SRC_PLATFORM_WIN32_H_
