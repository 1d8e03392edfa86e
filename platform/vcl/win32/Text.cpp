// Code page 932, and the text of a system call's failure.
#include <cwchar>
#include <stdexcept>

#include "VclWin32.h"

namespace vcl::win32 {
namespace {

constexpr UINT kCodePage932 = 932;

}  // namespace

std::wstring Decode932(std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(kCodePage932, 0, bytes.data(), size, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(kCodePage932, 0, bytes.data(), size, text.data(), length);
  return text;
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

}  // namespace vcl::win32
