// Text on Windows, for btrvutil and the call recorder: btrvutil's UTF-8 to
// and from the system's wide form, and the system's own words for an error
// code. Windows builds only.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_WINDOWS_TEXT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_WINDOWS_TEXT_H_

#include <string>
#include <string_view>

namespace btrvutil {

// Converts UTF-8 `text` into *wide; false (and *wide empty) if `text` is not
// valid UTF-8.
bool Utf8ToWide(std::string_view text, std::wstring* wide);

// Converts wide text into UTF-8.
std::string WideToUtf8(std::wstring_view wide);

// "Windows error 126 (The specified module could not be found)": the code and
// the system's message for it, on one line, as UTF-8.
std::string SystemMessage(unsigned long error);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_WINDOWS_TEXT_H_
