// Labels, buttons and the multi-line text box on the Win32 API: the system's
// STATIC, BUTTON and EDIT controls.
#include <windows.h>

#include <imm.h>

#include <string>

#include "Backend.h"
#include "VclWin32.h"

namespace vcl {
namespace {

int nextControlId = 100;  // clear of IDOK and IDCANCEL, which the dialog keys send

// A control's TImpl with its new window, linked back to control.
TControl::TImplPtr CreateControl(TForm* Parent, const wchar_t* cls, DWORD style, DWORD exStyle,
                                 TControl& control) {
  HWND parent = Parent != nullptr ? win32::FormWindow(*Parent) : nullptr;
  if (parent != nullptr) style |= WS_CHILD;
  TControl::TImplPtr impl(new TControl::TImpl);
  HMENU id = nullptr;
  if (parent != nullptr) id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextControlId++));
  HWND window = CreateWindowExW(exStyle, cls, L"", style | WS_VISIBLE, 0, 0, 0, 0, parent, id,
                                GetModuleHandleW(nullptr), nullptr);
  impl->SetHandle(win32::Window(win32::CheckCreated(window, "CreateWindowExW")));
  win32::LinkControl(impl->Handle(), control);
  return impl;
}

WNDPROC buttonProc = nullptr;  // the system's BUTTON procedure, under ours
WNDPROC editProc = nullptr;    // the system's EDIT procedure, under ours

// Puts proc in front of the control's own procedure; returns the latter.
WNDPROC Subclass(HWND window, WNDPROC proc) {
  return reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

// The focused button is drawn with the default-button frame, and it is the
// one that Enter clicks (the dialog keys click a focused default button).
LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETFOCUS:
      SendMessageW(window, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      break;
    case WM_KILLFOCUS:
      SendMessageW(window, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      break;
  }
  return CallWindowProcW(buttonProc, window, message, wParam, lParam);
}

// The memo as the window-class layer's TMemo behaves inside a window that
// runs the dialog keys: Tab into it leaves the user's text unselected, and
// Esc in it closes nothing.
LRESULT CALLBACK MemoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE:
      return CallWindowProcW(editProc, window, message, wParam, lParam) & ~DLGC_HASSETSEL;
    case WM_KEYDOWN:
    case WM_CHAR:
      if (wParam == VK_ESCAPE) return 0;
      break;
  }
  return CallWindowProcW(editProc, window, message, wParam, lParam);
}

}  // namespace

namespace backend {

TControl::TImplPtr MakeLabel(TLabel& label, TForm* parent) {
  return CreateControl(parent, L"STATIC", SS_LEFT, 0, label);
}

TControl::TImplPtr MakeButton(TButton& button, TForm* parent) {
  TControl::TImplPtr impl = CreateControl(parent, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, button);
  ImmAssociateContextEx(impl->Handle(), nullptr, 0);  // no input method here
  WNDPROC previous = Subclass(impl->Handle(), ButtonProc);
  if (buttonProc == nullptr) buttonProc = previous;
  return impl;
}

TControl::TImplPtr MakeMemo(TMemo& memo, TForm* parent) {
  // Word-wrapped (no ES_AUTOHSCROLL), no scroll bars, Enter starts a line.
  TControl::TImplPtr impl =
      CreateControl(parent, L"EDIT", ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | ES_LEFT | WS_TABSTOP,
                    WS_EX_CLIENTEDGE, memo);
  SendMessageW(impl->Handle(), EM_SETLIMITTEXT, 0, 0);  // the control's own maximum
  WNDPROC previous = Subclass(impl->Handle(), MemoProc);
  if (editProc == nullptr) editProc = previous;
  return impl;
}

void AppendLine(TMemo& memo, std::string_view S) {
  HWND box = win32::Handle(memo);
  TControl::TImpl& state = memo.Impl();
  const int length = GetWindowTextLengthW(box);
  bool startsLine;
  if (length == state.listedLength && SendMessageW(box, EM_GETMODIFY, 0, 0) == FALSE) {
    startsLine = state.listedEndsLine;
  } else {
    // The text is empty or ends with a line break exactly when its last
    // line (as the box counts them) starts at its end. The box finds that
    // line by walking its lines, hence the shortcut above.
    const LRESULT lines = SendMessageW(box, EM_GETLINECOUNT, 0, 0);
    const LRESULT lastLine = SendMessageW(box, EM_LINEINDEX, static_cast<WPARAM>(lines - 1), 0);
    startsLine = length == 0 || lastLine == length;
  }
  const std::u16string text = backend::AppendedText(S, startsLine, u"\r\n");
  const std::wstring wide(text.begin(), text.end());
  // Gives up the user's selection, then inserts at the end. FALSE: the line
  // cannot be undone.
  SendMessageW(box, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
  SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
  SendMessageW(box, EM_SETMODIFY, FALSE, 0);
  state.listedLength = length + static_cast<int>(wide.size());
  state.listedEndsLine = text.empty() ? startsLine : text.size() >= 2 && text.compare(text.size() - 2, 2, u"\r\n") == 0;
}

}  // namespace backend
}  // namespace vcl
