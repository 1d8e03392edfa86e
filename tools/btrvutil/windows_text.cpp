/*
 * Converts between UTF-8 and UTF-16 with the Windows API, and builds one-line error texts on top
 * of that. Both conversions call the API twice, first with no output buffer to learn the length,
 * then to fill a string of that size. Lengths are passed explicitly, so no terminating NUL is
 * needed or counted.
 */
#include "windows_text.h"

#include <windows.h>

namespace btrvutil {

bool Utf8ToWide(std::string_view text, std::wstring* wide) {
  wide->clear();
  // The API treats a length of zero as an error, so empty text is answered before the call.
  if (text.empty()) return true;
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                          static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                      static_cast<int>(text.size()), wide->data(), length);
  return true;
}

std::string WideToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                         static_cast<int>(wide.size()), nullptr,
                                         0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      text.data(), length, nullptr, nullptr);
  return text;
}

std::string SystemMessage(unsigned long error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are given for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message =
      length > 0 ? WideToUtf8(std::wstring_view(text, length)) : std::string();
  // Freed only after the copy into `message`; if no text was found, the pointer is still null,
  // which LocalFree accepts.
  LocalFree(text);
  for (char& c : message) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // "not found." with CR LF has become "not found." and two spaces; this leaves "not found".
  while (!message.empty() && (message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return "Windows error " + std::to_string(error) +
         (message.empty() ? "" : " (" + message + ")");
}

}  // namespace btrvutil
