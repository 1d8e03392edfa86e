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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BtrvRecords.h"
#include "BtrvUnit1.h"
#include "WindowOutlets.h"
#include "vcl/Forms.h"

namespace {

constexpr int kLines = 100000;
constexpr int kWindow = 1000;
constexpr int kBatch = 100;

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Record line i: 52 bytes of Shift-JIS text, as read-next lists them.
std::string RecordLine(int i) {
  char textA[25];
  std::snprintf(textA, sizeof textA, "%08d \x83\x65\x83\x58\x83\x67 ", i);  // "テスト"
  std::string line(textA);
  line.resize(24, ' ');
  line += "\x93\x8c\x8b\x9e\x93\x73 \xb1\xb2\xb3 customer";  // "東京都 ｱｲｳ"
  line.resize(btrv::RecordLineSize, ' ');
  return line;
}

template <class Prepared>
void Measure(const std::function<Prepared(const std::string&)>& prepare,
             const std::function<void(const Prepared&)>& append) {
  std::vector<double> early, late;
  double total = 0, batch = 0;
  for (int i = 0; i < kLines; ++i) {
    const Prepared prepared = prepare(RecordLine(i));
    const double start = Now();
    append(prepared);
    const double ns = Now() - start;
    total += ns;
    batch += ns;
    if ((i + 1) % kBatch == 0) {
      if (i < kWindow) early.push_back(batch / kBatch);
      if (i >= kLines - kWindow) late.push_back(batch / kBatch);
      batch = 0;
    }
  }
  PumpMessages();
  std::printf("%.1f %.1f %.0f\n", Median(early), Median(late), total);
}

std::wstring Decode(const std::string& bytes) {
  const int n = MultiByteToWideChar(932, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(932, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
  return text;
}

// "ＭＳ ゴシック" and "ＭＳ Ｐゴシック", as the program's layout asks for them.
HFONT Font(const wchar_t* name, int height) {
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, name);
}

int ScreenHeight(int height) {
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return MulDiv(height, dpi, 120);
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
  HWND window = CreateWindowExW(0, L"BareForm", L"Form1", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 152, 148,
                                770, 332, nullptr, nullptr, cls.hInstance, nullptr);
  HFONT windowFont = Font(L"ＭＳ Ｐゴシック", ScreenHeight(-15));
  HFONT listFont = Font(L"ＭＳ ゴシック", ScreenHeight(-15));
  struct Control {
    const wchar_t* cls;
    const wchar_t* text;
    DWORD style;
    int x, y, w, h;
  };
  const Control controls[] = {
      {L"STATIC", L"Btrv OPEN", SS_LEFT, 40, 32, 70, 15},
      {L"STATIC", L"Btrv CLOSE", SS_LEFT, 40, 88, 78, 15},
      {L"STATIC", L"Btrv GETFIRST", SS_LEFT, 40, 144, 98, 15},
      {L"STATIC", L"Btrv GETFIRST", SS_LEFT, 40, 200, 98, 15},
      {L"BUTTON", L"OPEN", BS_PUSHBUTTON | WS_TABSTOP, 160, 24, 121, 33},
      {L"EDIT", L"", ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_TABSTOP, 296, 16, 441, 273},
      {L"BUTTON", L"CLOSE", BS_PUSHBUTTON | WS_TABSTOP, 160, 80, 121, 33},
      {L"BUTTON", L"GET First", BS_PUSHBUTTON | WS_TABSTOP, 160, 136, 121, 33},
      {L"BUTTON", L"GET Next", BS_PUSHBUTTON | WS_TABSTOP, 160, 192, 121, 33},
  };
  HWND memo = nullptr;
  int id = 100;
  for (const Control& c : controls) {
    const bool isMemo = std::wcscmp(c.cls, L"EDIT") == 0;
    HWND child = CreateWindowExW(isMemo ? WS_EX_CLIENTEDGE : 0, c.cls, c.text, c.style | WS_CHILD | WS_VISIBLE,
                                 c.x, c.y, c.w, c.h, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)),
                                 cls.hInstance, nullptr);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(isMemo ? listFont : windowFont), FALSE);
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
    Measure<std::string>([](const std::string& line) { return line; },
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
    Measure<std::wstring>([](const std::string& line) { return Decode(line) + L"\r\n"; },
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
