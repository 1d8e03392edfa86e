// The form and the application object on the Win32 API.
#include <algorithm>
#include <cwchar>
#include <exception>
#include <string>

#include "Backend.h"
#include "VclWin32.h"

namespace vcl {

using win32::Handle;

HFONT TControl::TImpl::Own(win32::Font font) {
  fonts_.push_back(std::move(font));
  return fonts_.back().get();
}

void TControl::TImpl::DropOlderFonts() {
  if (fonts_.size() > 1) fonts_.erase(fonts_.begin(), fonts_.end() - 1);
}

namespace {

constexpr int kLineScroll = 16;  // pixels per scroll-bar arrow click

TControl::TImpl* FormImpl(HWND window) {
  TControl* form = win32::ControlOf(window);
  return form != nullptr ? &form->Impl() : nullptr;
}

bool IsOurChild(HWND form, HWND child) {
  return child != nullptr && child != form && IsChild(form, child);
}

// Shows the scroll bars that the client area needs to reach every control,
// and keeps the scroll position within what is left to scroll.
void UpdateScrollBars(HWND window, TControl::TImpl& form) {
  RECT client;
  GetClientRect(window, &client);
  const int page[2] = {client.right, client.bottom};
  const int extent[2] = {form.extent.cx, form.extent.cy};
  LONG* position[2] = {&form.scroll.x, &form.scroll.y};
  const int bars[2] = {SB_HORZ, SB_VERT};
  for (int axis = 0; axis < 2; ++axis) {
    const int limit = std::max(0, extent[axis] - page[axis]);
    const LONG old = *position[axis];
    *position[axis] = std::min<LONG>(*position[axis], limit);
    if (*position[axis] != old) {
      const int delta = static_cast<int>(old - *position[axis]);
      ScrollWindowEx(window, axis == 0 ? delta : 0, axis == 1 ? delta : 0, nullptr, nullptr, nullptr,
                     nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    }
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = extent[axis] > 0 ? extent[axis] - 1 : 0;
    info.nPage = static_cast<UINT>(std::max(0, page[axis]));
    info.nPos = static_cast<int>(*position[axis]);
    SetScrollInfo(window, bars[axis], &info, TRUE);
  }
}

void Scroll(HWND window, TControl::TImpl& form, int bar, WPARAM request) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  GetScrollInfo(window, bar, &info);
  int target = info.nPos;
  switch (LOWORD(request)) {
    case SB_LINEUP: target -= kLineScroll; break;
    case SB_LINEDOWN: target += kLineScroll; break;
    case SB_PAGEUP: target -= static_cast<int>(info.nPage); break;
    case SB_PAGEDOWN: target += static_cast<int>(info.nPage); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: target = info.nTrackPos; break;
    case SB_TOP: target = info.nMin; break;
    case SB_BOTTOM: target = info.nMax; break;
    default: return;
  }
  const int limit = std::max(0, info.nMax - static_cast<int>(info.nPage) + 1);
  target = std::clamp(target, 0, limit);
  LONG& position = bar == SB_HORZ ? form.scroll.x : form.scroll.y;
  const int delta = static_cast<int>(position) - target;
  if (delta == 0) return;
  position = target;
  ScrollWindowEx(window, bar == SB_HORZ ? delta : 0, bar == SB_VERT ? delta : 0, nullptr, nullptr,
                 nullptr, nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
  SetScrollPos(window, bar, target, TRUE);
}

// Moves the focus as the dialog manager would: to a given control, or to the
// next or previous tab stop.
void NextControl(HWND window, WPARAM wParam, LPARAM lParam) {
  HWND target = nullptr;
  if (LOWORD(lParam) != 0) {
    target = reinterpret_cast<HWND>(wParam);
  } else {
    HWND focus = GetFocus();
    target = GetNextDlgTabItem(window, IsOurChild(window, focus) ? focus : nullptr, wParam != 0);
  }
  if (target != nullptr) SetFocus(target);
}

void OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
  HWND child = reinterpret_cast<HWND>(lParam);
  if (!IsOurChild(window, child)) return;  // IDOK or IDCANCEL with no such control: nothing
  auto* button = dynamic_cast<TButton*>(win32::ControlOf(child));
  if (button == nullptr) return;
  if (HIWORD(wParam) == BN_CLICKED) DispatchEvent(button->OnClick, button);
}

// A refusal while the window handles a message of the system's (a font
// for a new DPI): shown in the error box, as a click handler's exception is;
// nothing escapes into the system.
void ShowFailure(const std::exception* e) noexcept {
  try {
    if (Application != nullptr) Application->ShowException(e);
  } catch (...) {
    // The box was refused too: the window keeps what it had.
  }
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TControl::TImpl* form = FormImpl(window);
  if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_COMMAND:
      OnCommand(window, wParam, lParam);
      return 0;
    case WM_NEXTDLGCTL:
      NextControl(window, wParam, lParam);
      return 0;
    case DM_GETDEFID: {
      // The default button is the focused one. The dialog keys ask for it
      // after Tab, when they take the default frame from every button and
      // give it back to this one.
      HWND focus = GetFocus();
      if (IsOurChild(window, focus) && dynamic_cast<TButton*>(win32::ControlOf(focus)) != nullptr) {
        return MAKELRESULT(GetDlgCtrlID(focus), DC_HASDEFID);
      }
      return 0;
    }
    case WM_ACTIVATE:
      // The focus leaves with the window and comes back to where it was.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (IsOurChild(window, focus)) form->focused = focus;
      } else if (HIWORD(wParam) == 0) {  // not minimised
        HWND target = IsOurChild(window, form->focused) ? form->focused : form->firstTabStop;
        if (target != nullptr) SetFocus(target);
        return 0;
      }
      break;
    case WM_SETFOCUS: {
      HWND target = IsOurChild(window, form->focused) ? form->focused : form->firstTabStop;
      if (target != nullptr) SetFocus(target);
      return 0;
    }
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) UpdateScrollBars(window, *form);
      break;
    case WM_HSCROLL:
      if (lParam == 0) Scroll(window, *form, SB_HORZ, wParam);
      return 0;
    case WM_VSCROLL:
      if (lParam == 0) Scroll(window, *form, SB_VERT, wParam);
      return 0;
    case WM_SETFONT:
      // Kept for WM_GETFONT, which the controls without a font of their own
      // ask; the form's TImpl owns the font.
      form->windowFont = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam) != 0) InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(form->windowFont);
    case WM_DPICHANGED:
      // Moved to a screen of another density: new fonts and bounds, and the
      // place and size that the system suggests.
      if (auto* moved = dynamic_cast<TForm*>(win32::ControlOf(window))) {
        const RECT& r = *reinterpret_cast<const RECT*>(lParam);
        try {
          moved->ScaleForPPI(HIWORD(wParam), {r.left, r.top, r.right - r.left, r.bottom - r.top});
        } catch (const std::exception& e) {
          ShowFailure(&e);
        } catch (...) {
          ShowFailure(nullptr);
        }
      }
      return 0;
    case WM_CLOSE:
      // The window stays until its form is destroyed.
      ShowWindow(window, SW_HIDE);
      if (auto* closed = dynamic_cast<TForm*>(win32::ControlOf(window))) backend::FormClosed(*closed);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// Registers the window class once per name: "TForm1" for the layout of
// Form1, as the window-class layer names its form classes.
void RegisterFormClass(const std::wstring& name) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(Instance(), name.c_str(), &existing)) return;
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.style = CS_DBLCLKS;
  cls.lpfnWndProc = FormProc;
  cls.hInstance = Instance();
  // The program's icon (its resource MAINICON) in the title bar, the task
  // bar and Alt+Tab; the system's own for a program that has none.
  cls.hIcon = LoadIconW(Instance(), L"MAINICON");
  cls.hIconSm = static_cast<HICON>(LoadImageW(Instance(), L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  if (cls.hIcon == nullptr) cls.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = name.c_str();
  win32::CheckCreated(RegisterClassExW(&cls), "RegisterClassExW");
}

win32::Window CreateFormWindow(TForm& form, const std::wstring& className) {
  RegisterFormClass(className);
  win32::Window window(win32::CheckCreated(
      CreateWindowExW(0, className.c_str(), L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, Instance(), nullptr),
      "CreateWindowExW"));
  win32::LinkControl(window.get(), form);
  return window;
}

// The extent of text in font (the system's font when null): its width and
// its height (the font's cell height, internal leading included).
SIZE TextExtent(HFONT font, const std::wstring& text) {
  SIZE size{0, 0};
  const win32::ScreenDC dc;
  const HGDIOBJ old = font != nullptr ? SelectObject(dc.Get(), font) : nullptr;
  GetTextExtentPoint32W(dc.Get(), text.c_str(), static_cast<int>(text.size()), &size);
  if (old != nullptr) SelectObject(dc.Get(), old);
  return size;
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}


}  // namespace

namespace win32 {

Font MakeFont(const TFontSpec& spec) {
  LOGFONTW font{};
  font.lfHeight = spec.Height;
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = static_cast<BYTE>(spec.Charset);
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  const std::wstring name = Decode932(spec.Name);
  wcsncpy(font.lfFaceName, name.c_str(), LF_FACESIZE - 1);
  return Font(CheckCreated(CreateFontIndirectW(&font), "CreateFontIndirectW"));
}

int ScreenPixelsPerInch() {
  const ScreenDC dc;
  const int dpi = GetDeviceCaps(dc.Get(), LOGPIXELSY);
  return dpi > 0 ? dpi : 96;
}

int WindowDpi(HWND window) {
  // GetDpiForWindow (Windows 10 1607 and later) knows the DPI of the
  // window's own screen; before it, every screen has the system's.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const int dpi = getDpiForWindow != nullptr ? static_cast<int>(getDpiForWindow(window)) : 0;
  return dpi > 0 ? dpi : ScreenPixelsPerInch();
}

HWND FormWindow(TForm& form, const std::wstring& className) {
  if (form.Impl().Handle() == nullptr) form.Impl().SetHandle(CreateFormWindow(form, className));
  return form.Impl().Handle();
}

HFONT FormFont(const TForm& form) {
  return reinterpret_cast<HFONT>(SendMessageW(Handle(form), WM_GETFONT, 0, 0));
}

}  // namespace win32

namespace backend {

std::unique_ptr<TApplication::TImpl, TApplication::TImplDelete> MakeApplication() {
  std::unique_ptr<TApplication::TImpl, TApplication::TImplDelete> app(new TApplication::TImpl);
  // The title stays empty in the unlikely case that the system cannot name
  // the program: no reason to refuse to start.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
  name = name.substr(0, name.rfind(L'.'));
  app->title = win32::Encode932(name);
  return app;
}

void DeleteImpl(TApplication::TImpl* impl) noexcept { delete impl; }

std::string ApplicationTitle(const TApplication::TImpl& app) { return app.title; }

void RunMessageLoop(TApplication::TImpl& /*app*/, TForm& mainForm) {
  HWND main = Handle(mainForm);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab, Shift+Tab, Enter and Space among the main window's controls.
    if (IsDialogMessageW(main, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void QuitMessageLoop(TApplication::TImpl& /*app*/) { PostQuitMessage(0); }

TControl::TImplPtr MakeForm(TForm& /*form*/) {
  // The window is made when first needed: by the layout, under the class
  // that the layout names.
  return TControl::TImplPtr(new TControl::TImpl);
}

void DeleteImpl(TControl::TImpl* impl) noexcept { delete impl; }

void NameForm(TForm& form, std::string_view name, std::string_view caption) {
  // The window class is named after the layout: "TForm1" for Form1.
  HWND window = win32::FormWindow(form, L"T" + win32::Decode932(name));
  SetWindowTextW(window, win32::Decode932(caption).c_str());
}

TScreenScale ScreenScale(TForm& form, const TBounds& /*where*/) {
  // The layout's pixel figures are what a program that declares no DPI
  // awareness works in: 96 per inch, which Windows stretches to the screen.
  // This one is drawn on the screen's own pixels, the window's DPI.
  return {USER_DEFAULT_SCREEN_DPI, win32::WindowDpi(win32::FormWindow(form))};
}

int SetFormFont(TForm& form, const TFontSpec& font) {
  HFONT windowFont = form.Impl().Own(win32::MakeFont(font));
  SendMessageW(win32::FormWindow(form), WM_SETFONT, reinterpret_cast<WPARAM>(windowFont), FALSE);
  return static_cast<int>(TextExtent(windowFont, L"0").cy);
}

void SetControlName(TControl& /*control*/, std::string_view /*name*/) {
  // A Win32 control has no name: tools find it by its caption and class.
}

void SetCaption(TControl& control, std::string_view caption) {
  SetWindowTextW(Handle(control), win32::Decode932(caption).c_str());
}

void SetControlFont(TForm& form, TControl& control, const TFontSpec* font) {
  HFONT given = font != nullptr ? control.Impl().Own(win32::MakeFont(*font)) : win32::FormFont(form);
  SendMessageW(Handle(control), WM_SETFONT, reinterpret_cast<WPARAM>(given), FALSE);
}

TSize CaptionSize(const TControl& label) {
  HWND window = Handle(label);
  const auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  const SIZE size = TextExtent(font, TextOf(window));
  return {static_cast<int>(size.cx), static_cast<int>(size.cy)};
}

void SetBounds(TForm& form, TControl& control, const TBounds& bounds) {
  const POINT scroll = form.Impl().scroll;
  SetWindowPos(Handle(control), nullptr, bounds.Left - scroll.x, bounds.Top - scroll.y, bounds.Width,
               bounds.Height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void FormScaled(TForm& form) {
  // The fonts of the last scale are the ones the windows use now.
  form.Impl().DropOlderFonts();
  for (HWND child = GetWindow(win32::FormWindow(form), GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (TControl* control = win32::ControlOf(child)) control->Impl().DropOlderFonts();
  }
}

void SetTabOrder(TForm& form, const std::vector<TControl*>& order) {
  // Tab and Shift+Tab follow the windows' order among their siblings.
  for (std::size_t i = 1; i < order.size(); ++i) {
    SetWindowPos(Handle(*order[i]), Handle(*order[i - 1]), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  form.Impl().firstTabStop = order.empty() ? nullptr : Handle(*order.front());
}

void SetScrollExtent(TForm& form, const TSize& extent) {
  form.Impl().extent = {extent.Width, extent.Height};
  UpdateScrollBars(win32::FormWindow(form), form.Impl());
}

void SetOuterBounds(TForm& form, const TBounds& bounds) {
  HWND window = win32::FormWindow(form);
  SetWindowPos(window, nullptr, bounds.Left, bounds.Top, bounds.Width, bounds.Height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  UpdateScrollBars(window, form.Impl());
}

void ShowForm(TForm& form) {
  HWND window = win32::FormWindow(form);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  SetForegroundWindow(window);
  if (form.Impl().firstTabStop != nullptr) SetFocus(form.Impl().firstTabStop);
}

}  // namespace backend
}  // namespace vcl
