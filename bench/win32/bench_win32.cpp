// Window benchmarks of the Windows build, each a child run of this program
// under Wine (bench/win32/run_benchmarks.py runs them and prints figures):
//
//   bench_win32 append window   appends 100,000 record lines to the program's
//                               list through AddRecordLine
//   bench_win32 append bare     the same lines, decoded beforehand, appended
//                               to a bare EDIT control of the list's styles
//   bench_win32 startup window  start of the process to the main window shown
//   bench_win32 startup bare    the same for a bare window with the same
//                               controls
//
// An append run prints: ns per line over the first 1,000 lines, over the
// last 1,000, and the total in ns (each window the median over batches of
// 100, so that a moment without the processor does not decide it). A
// start-up run prints milliseconds.
#include <windows.h>

#include <cstdio>
#include <string>

#include "VclWin32.h"
#include "bench_ui_common.h"
#include "ui/BtrvUnit1.h"
#include "ui/Form1Layout.h"
#include "ui/WindowOutlets.h"
#include "vcl/Forms.h"

namespace {

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Appends the lines and prints: ns per line early, ns per line late, total
// ns.
template <class Prepare, class Append>
void Measure(Prepare prepare, Append append) {
  const bench_ui::TAppendTimes times = bench_ui::MeasureAppends(prepare, append);
  PumpMessages();
  std::printf("%.1f %.1f %.0f\n", times.early, times.late, times.total);
}

LRESULT CALLBACK BareProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A bare window with the program's controls, styles and fonts, at the
// layout's places; returns the memo.
HWND BareWindow() {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = BareProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = L"BareForm";
  RegisterClassExW(&cls);
  const vcl::TFormLayout& layout = Form1Layout();
  const vcl::TBounds& outer = layout.Bounds;
  HWND window = CreateWindowExW(0, L"BareForm", L"Form1", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, outer.Left,
                                outer.Top, outer.Width, outer.Height, nullptr, nullptr, cls.hInstance, nullptr);
  const int dpi = vcl::win32::ScreenPixelsPerInch();
  auto screenFont = [&](vcl::TFontSpec font) {
    font.Height = vcl::MulDiv(font.Height, dpi, layout.PixelsPerInch);
    return vcl::win32::MakeFont(font);
  };
  HFONT windowFont = screenFont(layout.Font);
  HWND memo = nullptr;
  int id = 100;
  for (const vcl::TControlSpec& item : layout.Controls) {
    const vcl::TBounds& b = item.Bounds;
    const wchar_t* kind = L"STATIC";
    DWORD style = SS_LEFT;
    if (item.Kind == vcl::TControlKind::Button) {
      kind = L"BUTTON";
      style = BS_PUSHBUTTON | WS_TABSTOP;
    } else if (item.Kind == vcl::TControlKind::Memo) {
      kind = L"EDIT";
      style = ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_TABSTOP;
    }
    const bool isMemo = item.Kind == vcl::TControlKind::Memo;
    HWND child = CreateWindowExW(isMemo ? WS_EX_CLIENTEDGE : 0, kind, vcl::win32::Decode932(item.Caption).c_str(),
                                 style | WS_CHILD | WS_VISIBLE, b.Left, b.Top, b.Width, b.Height, window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), cls.hInstance, nullptr);
    HFONT font = item.Font ? screenFont(*item.Font) : windowFont;
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (isMemo) {
      SendMessageW(child, EM_SETLIMITTEXT, 0, 0);
      memo = child;
    }
  }
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  return memo;
}

// Milliseconds from the start of this process to now.
double SinceProcessStart() {
  FILETIME created, exited, kernel, user, now;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  GetSystemTimePreciseAsFileTime(&now);
  auto ticks = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  return (ticks(now) - ticks(created)) / 1e4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_win32 append|startup window|bare\n");
    return 2;
  }
  const std::string what = argv[1], mode = argv[2];
  if (mode == "window") {
    int appArgc = 1;
    vcl::TApplication application(appArgc, argv);
    application.Initialize();
    application.CreateForm(Form1);
    application.MainForm()->Show();
    PumpMessages();
    if (what == "startup") {
      std::printf("%.2f\n", SinceProcessStart());
      return 0;
    }
    Measure([](const std::string& line) { return line; },
            [](const std::string& line) { AddRecordLine(*Form1->Memo1, line); });
    return 0;
  }
  if (mode == "bare") {
    HWND memo = BareWindow();
    PumpMessages();
    if (what == "startup") {
      std::printf("%.2f\n", SinceProcessStart());
      return 0;
    }
    Measure([](const std::string& line) { return vcl::win32::Decode932(line) + L"\r\n"; },
            [memo](const std::wstring& text) {
              const LRESULT length = GetWindowTextLengthW(memo);
              SendMessageW(memo, EM_SETSEL, length, length);
              SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
            });
    return 0;
  }
  std::fprintf(stderr, "usage: bench_win32 append|startup window|bare\n");
  return 2;
}
