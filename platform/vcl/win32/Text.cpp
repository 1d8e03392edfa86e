#include "VclWin32.h"

namespace vcl::win32 {

std::wstring Decode932(std::string_view bytes) {
  constexpr UINT kCodePage932 = 932;
  if (bytes.empty()) return std::wstring();
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(kCodePage932, 0, bytes.data(), size, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(kCodePage932, 0, bytes.data(), size, text.data(), length);
  return text;
}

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
