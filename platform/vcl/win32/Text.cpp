// Code page 932, and the text of a system call's failure.
#include <cwchar>
#include <stdexcept>
#include <string>

#include "Backend.h"
#include "VclWin32.h"

namespace vcl {
namespace {

constexpr UINT kCodePage932 = 932;

// One character (one byte, or a lead byte and its trail byte), or U+FFFD
// where the code page leaves it unassigned.
char16_t DecodeCharacter(std::string_view bytes) {
  wchar_t wide[2] = {};
  const int length =
      MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide, 2);
  return length == 1 ? static_cast<char16_t>(wide[0]) : u'\xFFFD';
}

bool IsLeadByte(char b) { return IsDBCSLeadByteEx(kCodePage932, static_cast<BYTE>(b)) != FALSE; }

}  // namespace

namespace backend {

std::u16string DecodeCharacters(std::string_view bytes) {
  if (bytes.empty()) return std::u16string();
  // All at once, where every pair is assigned; otherwise character by
  // character, so that an unassigned pair becomes U+FFFD rather than the
  // system's default character.
  const int size = static_cast<int>(bytes.size());
  std::u16string text(bytes.size(), u'\0');  // one unit per byte at most
  const int length = MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, bytes.data(), size,
                                         reinterpret_cast<wchar_t*>(text.data()), size);
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length));
    return text;
  }
  text.clear();
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = IsLeadByte(bytes[i]) && i + 1 < bytes.size() ? 2 : 1;
    text += DecodeCharacter(bytes.substr(i, n));
    i += n;
  }
  return text;
}

}  // namespace backend

namespace win32 {

std::wstring Decode932(std::string_view bytes) {
  const std::u16string text = backend::DecodeCodePage932(bytes);
  return std::wstring(text.begin(), text.end());
}

std::string Encode932(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(kCodePage932, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(kCodePage932, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  }
  return bytes;
}

std::string ErrorText(std::string_view call, DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer != nullptr ? buffer : L"", buffer != nullptr ? length : 0);
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && std::wcschr(L"\r\n .", message.back()) != nullptr) message.pop_back();
  std::string text(call);
  text += " failed: ";
  const std::string number = std::to_string(code);
  if (message.empty()) return text + "system error " + number;
  return text + Encode932(message) + " (system error " + number + ")";
}

void ThrowLastError(std::string_view call) { throw std::runtime_error(ErrorText(call, GetLastError())); }

ScreenDC::ScreenDC() : dc_(CheckCreated(GetDC(nullptr), "GetDC")) {}

TControl* ControlOf(HWND window) {
  return window != nullptr ? reinterpret_cast<TControl*>(GetWindowLongPtrW(window, GWLP_USERDATA))
                           : nullptr;
}

void LinkControl(HWND window, TControl& control) {
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&control));
}

HWND MainWindow() {
  if (Application == nullptr || Application->MainForm() == nullptr) return nullptr;
  HWND window = Handle(*Application->MainForm());
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

}  // namespace win32
}  // namespace vcl
