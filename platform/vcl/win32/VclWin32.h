// The Win32 backend of the window-class layer: the windows behind the
// controls. Only this backend includes this header.
#ifndef BTRVTEST_PLATFORM_VCL_WIN32_VCLWIN32_H_
#define BTRVTEST_PLATFORM_VCL_WIN32_VCLWIN32_H_

// The layer's headers first: the system's headers define SHIFTJIS_CHARSET
// as a macro, of the same value as the layer's constant.
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace vcl {

// A control's window and the fonts it owns. The window goes first, then the
// fonts it was drawing with.
class TControl::TImpl {
 public:
  explicit TImpl(HWND handle) : handle_(handle) {}
  ~TImpl();
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  HWND Handle() const { return handle_; }
  void SetHandle(HWND handle) { handle_ = handle; }
  // Keeps font until the window is gone.
  HFONT Own(HFONT font);

  // A form's state: where its client area has scrolled to, the area the
  // controls cover, and the control that had the focus when the window was
  // last deactivated.
  POINT scroll{0, 0};
  SIZE extent{0, 0};
  HWND focused = nullptr;
  HWND firstTabStop = nullptr;

 private:
  HWND handle_;
  std::vector<HFONT> fonts_;
};

class TApplication::TImpl {
 public:
  HINSTANCE instance = nullptr;
  std::string title;  // the program's file name without its extension
};

namespace win32 {

// Code page 932 bytes as UTF-16, all of them, NUL bytes included. Bytes that
// do not decode become what the system makes of them (its default
// character): the same on every system, whatever its own code page.
std::wstring Decode932(std::string_view bytes);

// The window behind a control, and the control behind one of our windows
// (null for any other).
inline HWND Handle(const TControl& control) { return control.Impl().Handle(); }
TControl* ControlOf(HWND window);
void LinkControl(HWND window, TControl& control);

// The main form's window, or null: the owner of the message boxes.
HWND MainWindow();

// The form's window, made on first need (a form built from a layout makes
// it when the layout is loaded), and the window font that its labels and
// buttons take.
HWND FormWindow(TForm& form);
HFONT FormFont(const TForm& form);

}  // namespace win32
}  // namespace vcl

#endif  // BTRVTEST_PLATFORM_VCL_WIN32_VCLWIN32_H_
