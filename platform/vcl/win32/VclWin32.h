// The Win32 backend of the window-class layer: the windows behind the
// controls, the owners of the system's handles, and how a refused system
// call becomes an error. Only this backend and its test suite and benchmark
// include this header.
#ifndef BTRVTEST_PLATFORM_VCL_WIN32_VCLWIN32_H_
#define BTRVTEST_PLATFORM_VCL_WIN32_VCLWIN32_H_

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace vcl {
namespace win32 {

// Owners of a font and of a window: each deletes or destroys what it holds
// when it goes.
struct FontDelete {
  void operator()(HFONT font) const noexcept { DeleteObject(font); }
};
using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDelete>;

struct WindowDestroy {
  // A child window is gone already when its parent was destroyed first.
  void operator()(HWND window) const noexcept {
    if (IsWindow(window)) DestroyWindow(window);
  }
};
using Window = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroy>;

// The screen's device context, released when the owner goes. Throws as
// CheckCreated does when the system refuses it.
class ScreenDC {
 public:
  ScreenDC();
  ~ScreenDC() { ReleaseDC(nullptr, dc_); }
  ScreenDC(const ScreenDC&) = delete;
  ScreenDC& operator=(const ScreenDC&) = delete;
  HDC Get() const { return dc_; }

 private:
  HDC dc_;
};

// The error text for a system call that failed with error code:
// "CALL failed: the system's message (system error CODE)", or
// "CALL failed: system error CODE" where the system has no message for it;
// code page 932, as the layer shows an exception's message.
std::string ErrorText(std::string_view call, DWORD code);

// Throws std::runtime_error with ErrorText(call, GetLastError()).
[[noreturn]] void ThrowLastError(std::string_view call);

// Returns what a creating call returned, or throws (ThrowLastError) if it
// returned null or zero.
template <class T>
T CheckCreated(T result, std::string_view call) {
  if (result == T{}) ThrowLastError(call);
  return result;
}

}  // namespace win32

// A control's window and the fonts it owns. The window goes first, then the
// fonts it was drawing with.
class TControl::TImpl {
 public:
  TImpl() = default;
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  HWND Handle() const { return window_.get(); }
  void SetHandle(win32::Window window) { window_ = std::move(window); }
  // Keeps font until the window is gone, or until DropOlderFonts once a
  // newer one has come; returns it.
  HFONT Own(win32::Font font);
  // Lets go of every font but the newest (the window draws with that one).
  void DropOlderFonts();

  // A form's state: the font that its window was given (WM_SETFONT, which
  // its controls take), where its client area has scrolled to, the area the
  // controls cover, and the control that had the focus when the window was
  // last deactivated.
  HFONT windowFont = nullptr;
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
  std::vector<win32::Font> fonts_;  // destroyed after window_
  win32::Window window_;
};

class TApplication::TImpl {
 public:
  std::string title;  // the program's file name without its extension
};

namespace win32 {

// Code page 932 bytes as UTF-16, all of them, NUL bytes included, by the
// rule that both backends follow (the common code's
// backend::DecodeCodePage932): what does not decode becomes U+FFFD, and
// the byte after a lead byte without its trail byte decodes on its own. The
// same on every system, whatever its own code page.
std::wstring Decode932(std::string_view bytes);
// UTF-16 as code page 932; what it cannot hold becomes the system's default
// character.
std::string Encode932(std::wstring_view text);

// The window behind a control, and the control behind one of our windows
// (null for any other).
inline HWND Handle(const TControl& control) { return control.Impl().Handle(); }
TControl* ControlOf(HWND window);
void LinkControl(HWND window, TControl& control);

// The main form's window, or null: the owner of the message boxes.
HWND MainWindow();

// A new font for a layout's font: its name (code page 932), a negative
// height as character height in pixels, its character set.
Font MakeFont(const TFontSpec& spec);

// The screen's pixels per inch (the system's DPI).
int ScreenPixelsPerInch();

// The DPI of the screen that window stands on, as the system scales it for
// this program: the system's DPI where the system knows no other.
int WindowDpi(HWND window);

// The form's window, made on first need with the window class className (a
// form built from a layout makes it when the layout is loaded), and the
// window font that its labels and buttons take (its WM_GETFONT).
HWND FormWindow(TForm& form, const std::wstring& className = L"TForm");
HFONT FormFont(const TForm& form);

}  // namespace win32
}  // namespace vcl

#endif  // BTRVTEST_PLATFORM_VCL_WIN32_VCLWIN32_H_
