// Labels, buttons and the multi-line text box on the Win32 API: the system's
// STATIC, BUTTON and EDIT controls.
#include <windows.h>

#include <imm.h>

#include "Backend.h"
#include "VclWin32.h"

namespace vcl {
namespace {

int nextControlId = 100;  // clear of IDOK and IDCANCEL, which the dialog keys send

HWND CreateControl(TForm* Parent, const wchar_t* cls, DWORD style, DWORD exStyle, TControl& control) {
  HWND parent = Parent != nullptr ? win32::FormWindow(*Parent) : nullptr;
  if (parent != nullptr) style |= WS_CHILD;
  HWND window = CreateWindowExW(exStyle, cls, L"", style | WS_VISIBLE, 0, 0, 0, 0, parent,
                                parent != nullptr ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextControlId++))
                                                  : nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) win32::LinkControl(window, control);
  return window;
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

TLabel::TLabel(TForm* Parent) : TControl(std::make_unique<TImpl>(nullptr)) {
  impl_->SetHandle(CreateControl(Parent, L"STATIC", SS_LEFT, 0, *this));
}

TButton::TButton(TForm* Parent) : TControl(std::make_unique<TImpl>(nullptr)) {
  HWND window = CreateControl(Parent, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, *this);
  impl_->SetHandle(window);
  if (window == nullptr) return;
  ImmAssociateContextEx(window, nullptr, 0);  // no input method here
  WNDPROC previous = Subclass(window, ButtonProc);
  if (buttonProc == nullptr) buttonProc = previous;
}

TMemo::TMemo(TForm* Parent)
    : TControl(std::make_unique<TImpl>(nullptr)), Lines(std::make_unique<TStrings>(*this)) {
  // Word-wrapped (no ES_AUTOHSCROLL), no scroll bars, Enter starts a line.
  HWND window = CreateControl(Parent, L"EDIT",
                              ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | ES_LEFT | WS_TABSTOP,
                              WS_EX_CLIENTEDGE, *this);
  impl_->SetHandle(window);
  if (window == nullptr) return;
  SendMessageW(window, EM_SETLIMITTEXT, 0, 0);  // the control's own maximum
  WNDPROC previous = Subclass(window, MemoProc);
  if (editProc == nullptr) editProc = previous;
}

void TStrings::Add(std::string_view S) {
  HWND box = win32::Handle(memo_);
  TControl::TImpl& state = memo_.Impl();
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
  const std::string text = backend::AppendedText(S, startsLine, "\r\n");
  const std::wstring wide = win32::Decode932(text);
  // Gives up the user's selection, then inserts at the end. FALSE: the line
  // cannot be undone.
  SendMessageW(box, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
  SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
  SendMessageW(box, EM_SETMODIFY, FALSE, 0);
  state.listedLength = length + static_cast<int>(wide.size());
  state.listedEndsLine =
      text.empty() ? startsLine : text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
}

}  // namespace vcl
