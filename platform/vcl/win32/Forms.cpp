// The form and the application object on the Win32 API.
#include <algorithm>
#include <cwchar>
#include <string>

#include "Backend.h"
#include "VclWin32.h"

namespace vcl {

using win32::Handle;

TControl::TControl(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TControl::~TControl() = default;

TControl::TImpl::~TImpl() {
  if (handle_ != nullptr && IsWindow(handle_)) DestroyWindow(handle_);
  for (HFONT font : fonts_) DeleteObject(font);
}

HFONT TControl::TImpl::Own(HFONT font) {
  if (font != nullptr) fonts_.push_back(font);
  return font;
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
    case WM_CLOSE: {
      // The window stays until its form is destroyed; closing the main form
      // ends the application.
      ShowWindow(window, SW_HIDE);
      TControl* control = win32::ControlOf(window);
      if (Application != nullptr && control != nullptr && Application->MainForm() == control) {
        Application->Terminate();
      }
      return 0;
    }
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
  cls.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = name.c_str();
  RegisterClassExW(&cls);
}

HWND CreateFormWindow(TForm& form, const std::wstring& className) {
  RegisterFormClass(className);
  HWND window = CreateWindowExW(0, className.c_str(), L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                nullptr, Instance(), nullptr);
  if (window != nullptr) win32::LinkControl(window, form);
  return window;
}

// The extent of text in font: its width and its height (the font's cell
// height, internal leading included).
SIZE TextExtent(HFONT font, const std::wstring& text) {
  SIZE size{0, 0};
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}


}  // namespace

namespace win32 {

HFONT MakeFont(const TFontSpec& spec) {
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
  return CreateFontIndirectW(&font);
}

int ScreenPixelsPerInch() {
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

HWND FormWindow(TForm& form, const std::wstring& className) {
  if (form.Impl().Handle() == nullptr) form.Impl().SetHandle(CreateFormWindow(form, className));
  return form.Impl().Handle();
}

HFONT FormFont(const TForm& form) {
  return reinterpret_cast<HFONT>(SendMessageW(Handle(form), WM_GETFONT, 0, 0));
}

}  // namespace win32

TForm::TForm() : TControl(std::make_unique<TImpl>(nullptr)) {}

TForm::~TForm() = default;

void TForm::Show() {
  HWND window = win32::FormWindow(*this);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  SetForegroundWindow(window);
  if (Impl().firstTabStop != nullptr) SetFocus(Impl().firstTabStop);
}

namespace backend {

TFormLayout BeginLayout(TForm& form, const TFormLayout& layout) {
  // The window class is named after the layout: "TForm1" for Form1.
  HWND window = win32::FormWindow(form, L"T" + win32::Decode932(layout.Name));
  SetWindowTextW(window, win32::Decode932(layout.Caption).c_str());

  // The window font first follows the screen's pixels per inch; if "0" then
  // measures other than the layout expects, the controls and their own fonts
  // follow the measured height.
  TFontSpec windowFont = layout.Font;
  windowFont.Height = ScreenFontHeight(layout, win32::ScreenPixelsPerInch());
  HFONT font = form.Impl().Own(win32::MakeFont(windowFont));
  TFormLayout fitted = ScaleLayout(layout, static_cast<int>(TextExtent(font, L"0").cy));
  fitted.Font = windowFont;
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return fitted;
}

void PlaceControl(TForm& form, TControl& control, const TControlSpec& item) {
  HWND window = Handle(control);
  const std::wstring caption = win32::Decode932(item.Caption);
  SetWindowTextW(window, caption.c_str());
  HFONT font = item.Font ? control.Impl().Own(win32::MakeFont(*item.Font)) : win32::FormFont(form);
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  int width = item.Bounds.Width;
  int height = item.Bounds.Height;
  if (dynamic_cast<TLabel*>(&control) != nullptr) {
    const SIZE size = TextExtent(font, caption);  // sized to its caption
    width = size.cx;
    height = size.cy;
  }
  const POINT scroll = form.Impl().scroll;
  SetWindowPos(window, nullptr, item.Bounds.Left - scroll.x, item.Bounds.Top - scroll.y, width,
               height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void EndLayout(TForm& form, const TFormLayout& fitted, const std::vector<TControl*>& tabOrder) {
  HWND window = Handle(form);
  // Tab and Shift+Tab follow the windows' order among their siblings.
  for (std::size_t i = 1; i < tabOrder.size(); ++i) {
    SetWindowPos(Handle(*tabOrder[i]), Handle(*tabOrder[i - 1]), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  form.Impl().firstTabStop = tabOrder.empty() ? nullptr : Handle(*tabOrder.front());

  const TBounds extent = ControlExtent(fitted);
  form.Impl().extent = {extent.Width, extent.Height};
  // The outer rectangle, frame and title bar included, at its stored place.
  SetWindowPos(window, nullptr, fitted.Bounds.Left, fitted.Bounds.Top, fitted.Bounds.Width,
               fitted.Bounds.Height, SWP_NOZORDER | SWP_NOACTIVATE);
  UpdateScrollBars(window, form.Impl());
}

}  // namespace backend

TApplication::TApplication(int& /*argc*/, char** /*argv*/) : impl_(std::make_unique<TImpl>()) {
  Application = this;
  impl_->instance = GetModuleHandleW(nullptr);
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  name = name.substr(0, name.rfind(L'.'));
  const int size = WideCharToMultiByte(932, 0, name.c_str(), static_cast<int>(name.size()), nullptr, 0,
                                       nullptr, nullptr);
  impl_->title.assign(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(932, 0, name.c_str(), static_cast<int>(name.size()), impl_->title.data(), size,
                      nullptr, nullptr);
}

TApplication::~TApplication() {
  forms_.clear();
  mainForm_ = nullptr;
  Application = nullptr;
}

void TApplication::Run() {
  if (mainForm_ == nullptr) return;
  mainForm_->Show();
  HWND main = Handle(*mainForm_);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab, Shift+Tab, Enter and Space among the main window's controls.
    if (IsDialogMessageW(main, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void TApplication::Terminate() { PostQuitMessage(0); }

void TApplication::ShowException(const std::exception* E) {
  const std::wstring text =
      E != nullptr ? win32::Decode932(E->what()) : std::wstring(L"Exception of unknown type.");
  const std::wstring caption = win32::Decode932(impl_->title);
  MessageBoxW(win32::MainWindow(), text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

std::string TApplication::Title() const { return impl_->title; }

}  // namespace vcl
