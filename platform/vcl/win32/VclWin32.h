// The Win32 backend of the window-class layer: the windows behind the
// controls. Only this backend includes this header.
#ifndef BTRVTEST_PLATFORM_VCL_WIN32_VCLWIN32_H_
#define BTRVTEST_PLATFORM_VCL_WIN32_VCLWIN32_H_

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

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

  // A memo's state: the length of its text after the program's last
  // append, and whether that text then ended a line. Good for the next
  // append as long as the user has not changed the text since (the box's
  // modified flag, which every append clears).
  int listedLength = -1;
  bool listedEndsLine = false;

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

// A new font for a layout's font: its name (code page 932), a negative
// height as character height in pixels, its character set. The caller owns
// it.
HFONT MakeFont(const TFontSpec& spec);

// The screen's pixels per inch.
int ScreenPixelsPerInch();

// The form's window, made on first need with the window class className (a
// form built from a layout makes it when the layout is loaded), and the
// window font that its labels and buttons take.
HWND FormWindow(TForm& form, const std::wstring& className = L"TForm");
HFONT FormFont(const TForm& form);

}  // namespace win32
}  // namespace vcl

#endif  // BTRVTEST_PLATFORM_VCL_WIN32_VCLWIN32_H_
