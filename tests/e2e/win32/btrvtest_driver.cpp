// Drives the Windows program from outside, as a user would: starts it,
// finds its window and controls, presses its buttons and keys with real
// input (SendInput), reads its message boxes and its record list, and checks
// the record manager's trace. Runs under the same Wine prefix (or Windows
// session) as the program. Three checks:
//
//   btrvtest_driver PROGRAM.exe PROGRAM_WITHOUT_DLL.exe RECORDS TRACE
//   btrvtest_driver --measure PROGRAM.exe OUT [SHOT.bmp], then
//   btrvtest_driver --dpi OUT96 OUT144 OUT192
//   btrvtest_driver --random SEED ACTIONS PROGRAM.exe TRACE
//
// The first is the user's scenario. PROGRAM.exe stands beside wbtrv32.dll
// with drive e: holding the sample data file; PROGRAM_WITHOUT_DLL.exe is a
// copy with no wbtrv32.dll beside it. RECORDS holds the sample's list lines
// in key 1 order, bytes 20-71 of each record, 52 bytes a record. TRACE is
// the file that WBTRV32_TRACE names.
//
// --measure starts the program once, on the screen as it is, and writes
// its window's geometry to OUT (with SHOT.bmp, it also fills the list: OPEN,
// GET First, five GET Next on the sample on drive e:, and writes the
// window's picture there); run after the user's LogPixels setting is made
// 96, 144 and 192 pixels per inch (btrvtest_win32_e2e.py does it), a new
// process each time: Wine from version 10 gives a process the screen's
// density when it starts, passes it on to the processes it starts, and
// shows it other windows in that density's pixels. --dpi then checks that
// the window at each density is the one at 96 multiplied by DPI / 96.
//
// --random makes ACTIONS random clicks and key presses (from SEED) on the
// buttons, the list and the boxes, against a wbtrv32.dll that answers at
// random (scripted_wbtrv32.cpp, whose trace is TRACE), and checks that
// every box the statuses call for shows and closes, that each click makes
// one call and nothing else makes any, and that the program ends with exit
// code 0.
//
// Prints each check; exits 0 when all pass, 1 at the first failure.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::wstring Decode932(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  const int size = MultiByteToWideChar(932, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(932, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), size);
  return out;
}

void Ok(const std::string& what) { std::printf("ok: %s\n", what.c_str()); std::fflush(stdout); }

void Expect(bool condition, const std::string& what, const std::string& seen = std::string()) {
  if (!condition) throw Failure(what + (seen.empty() ? "" : " (seen: " + seen + ")"));
  Ok(what);
}

// How much slower than natively this Wine runs: every wait below is
// stretched by it. scripts/wine-exec sets BTRV_WINE_TIME_FACTOR from
// scripts/wine-mode (1 natively, more where 32-bit code is emulated).
double TimeFactor() {
  static const double factor = [] {
    const char* text = std::getenv("BTRV_WINE_TIME_FACTOR");
    const double value = text != nullptr ? std::atof(text) : 1;
    return value >= 1 ? value : 1;
  }();
  return factor;
}

// Milliseconds `ms`, stretched by the time factor.
DWORD Stretched(DWORD ms) { return static_cast<DWORD>(ms * TimeFactor()); }

// Polls probe until it holds or `seconds` (stretched) pass.
void WaitFor(const std::string& what, const std::function<bool()>& probe, double seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * TimeFactor());
  while (!probe()) {
    if (std::chrono::steady_clock::now() > end) throw Failure("timed out waiting for " + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(Stretched(300))); }

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

std::wstring TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, Stretched(5000), &length)) return L"";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                      Stretched(5000), &got);
  text.resize(got);
  return text;
}

DWORD ProcessOf(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

struct TopLevelSearch {
  DWORD pid;
  const wchar_t* cls;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<TopLevelSearch*>(param);
  if (ProcessOf(window) == s->pid && IsWindowVisible(window) && ClassOf(window) == s->cls) {
    s->found.push_back(window);
  }
  return TRUE;
}

// The visible top-level windows of class cls that belong to process pid.
std::vector<HWND> TopLevel(DWORD pid, const wchar_t* cls) {
  TopLevelSearch search{pid, cls, {}};
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

HWND Focus(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
}

void Keys(std::initializer_list<WORD> held, WORD key) {
  std::vector<INPUT> inputs;
  auto add = [&](WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  };
  for (WORD vk : held) add(vk, false);
  add(key, false);
  add(key, true);
  for (auto it = held.end(); it != held.begin();) add(*--it, true);
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}
void Key(WORD key) { Keys({}, key); }

void Click(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  INPUT inputs[2] = {};
  inputs[0].type = inputs[1].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, inputs, sizeof(INPUT));
}

std::string ReadFile(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// (operation, status) of each call in the trace, in call order.
std::vector<std::pair<int, int>> TraceCalls(const std::wstring& path) {
  std::vector<std::pair<int, int>> calls;
  std::istringstream lines(ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    const auto op = line.find(" op=");
    const auto status = line.find(" status=");
    if (op == std::string::npos || status == std::string::npos) throw Failure("unreadable trace line: " + line);
    calls.emplace_back(std::stoi(line.substr(op + 4)), std::stoi(line.substr(status + 8)));
  }
  return calls;
}

std::string Describe(const std::vector<std::pair<int, int>>& calls) {
  std::string text;
  for (const auto& [op, status] : calls) text += "op " + std::to_string(op) + "→" + std::to_string(status) + "; ";
  return text;
}

class Session {
 public:
  Session(std::wstring program, std::wstring records, std::wstring trace)
      : program_(std::move(program)), records_(std::move(records)), trace_(std::move(trace)) {}

  void Run() {
    Start();
    AtStart();
    Boxes();
    Records();
    Keyboard();
    Close();
  }

  void Stop() {
    if (process_.hProcess != nullptr) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
      process_ = {};
    }
  }

 private:
  void Start() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + program_ + L"\"";
    const std::wstring folder = program_.substr(0, program_.find_last_of(L"\\/"));
    if (!CreateProcessW(program_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process_)) {
      throw Failure("cannot start the program: error " + std::to_string(GetLastError()));
    }
    WaitFor("the main window", [&] {
      auto found = TopLevel(process_.dwProcessId, L"TForm1");
      if (!found.empty()) main_ = found.front();
      return main_ != nullptr;
    }, 30);
    screen_ = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }

  void AtStart() {
    Expect(TextOf(main_) == L"Form1", "the caption is Form1", Narrow(TextOf(main_)));
    RECT r;
    GetWindowRect(main_, &r);
    Expect(r.left == 152 && r.top == 148 && r.right - r.left == 770 && r.bottom - r.top == 332,
           "the window stands at (152, 148), 770 by 332",
           std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
               std::to_string(r.bottom - r.top));
    const struct {
      const wchar_t* cls;
      const wchar_t* text;
    } expected[] = {{L"Static", L"Btrv OPEN"}, {L"Static", L"Btrv CLOSE"}, {L"Static", L"Btrv GETFIRST"},
                    {L"Static", L"Btrv GETFIRST"}, {L"Button", L"OPEN"}, {L"Edit", L""},
                    {L"Button", L"CLOSE"}, {L"Button", L"GET First"}, {L"Button", L"GET Next"}};
    const std::vector<HWND> children = Children(main_);
    std::string seen;
    for (HWND child : children) seen += Narrow(ClassOf(child)) + " '" + Narrow(TextOf(child)) + "'; ";
    bool same = children.size() == std::size(expected);
    for (std::size_t i = 0; same && i < children.size(); ++i) {
      same = _wcsicmp(ClassOf(children[i]).c_str(), expected[i].cls) == 0 && TextOf(children[i]) == expected[i].text;
    }
    Expect(same, "four labels, OPEN, the empty list, CLOSE, GET First and GET Next, in that order", seen);
    open_ = children[4];
    memo_ = children[5];
    close_ = children[6];
    first_ = children[7];
    next_ = children[8];
    WaitFor("the focus on OPEN", [&] { return Focus(main_) == open_; });
    Ok("the focus is on OPEN");
    Expect(TraceCalls(trace_).empty(), "no record-manager call at start", Describe(TraceCalls(trace_)));
  }

  // Waits for the one information box, checks it and closes it with key.
  void ExpectBox(const std::wstring& text, WORD key, const std::string& what) {
    HWND box = nullptr;
    WaitFor("a box reading " + Narrow(text), [&] {
      auto boxes = TopLevel(process_.dwProcessId, L"#32770");
      if (boxes.size() == 1) box = boxes.front();
      return box != nullptr && !TextOf(GetDlgItem(box, 0xFFFF)).empty();
    });
    const std::wstring shown = TextOf(GetDlgItem(box, 0xFFFF));
    std::vector<std::wstring> buttons;
    for (HWND child : Children(box)) {
      if (_wcsicmp(ClassOf(child).c_str(), L"Button") == 0 && IsWindowVisible(child)) buttons.push_back(TextOf(child));
    }
    Expect(TextOf(box) == L"情報" && shown == text && buttons == std::vector<std::wstring>{L"OK"},
           what + ": a box titled 情報 reads " + Narrow(text) + " with one OK button",
           Narrow(TextOf(box)) + " / " + Narrow(shown) + " / " + std::to_string(buttons.size()) + " buttons");
    Expect(!IsWindowEnabled(main_), what + ": the main window takes no input meanwhile");
    RECT r;
    GetWindowRect(box, &r);
    const int dx = (r.left + r.right) / 2 - screen_.x / 2;
    const int dy = (r.top + r.bottom) / 2 - screen_.y / 2;
    Expect(dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2, what + ": the box stands centred on the screen",
           "off by " + std::to_string(dx) + "," + std::to_string(dy));
    Key(key);
    WaitFor("the box to close", [&] { return !IsWindow(box) || !IsWindowVisible(box); });
    WaitFor("the main window to take input again", [&] { return IsWindowEnabled(main_) != FALSE; });
  }

  void ExpectNoBox(const std::string& what) {
    Settle();
    Expect(TopLevel(process_.dwProcessId, L"#32770").empty(), what);
  }

  void Boxes() {
    Key(VK_RETURN);
    ExpectBox(L"FiLe Open Execute.0", VK_RETURN, "Enter on OPEN");
    WaitFor("the focus back on OPEN", [&] { return Focus(main_) == open_; });
    Ok("the focus is back on OPEN");
    Click(close_);
    ExpectBox(L"FiLe Close Execute.0", VK_ESCAPE, "CLOSE");
    Click(open_);
    ExpectBox(L"FiLe Open Execute.0", VK_RETURN, "OPEN");
    Click(first_);
    ExpectBox(L"Btrv GetFirst Sucess.0", VK_RETURN, "GET First");
    Expect(TextOf(memo_).empty(), "GET First lists nothing");
  }

  void Records() {
    const std::string bytes = ReadFile(records_);
    constexpr std::size_t kLine = 52;
    Expect(bytes.size() >= 2 * kLine && bytes.size() % kLine == 0, "the sample has records to list",
           std::to_string(bytes.size()) + " bytes");
    std::wstring expected;
    for (std::size_t at = kLine; at < bytes.size(); at += kLine) {
      const std::string line = bytes.substr(at, kLine);
      expected += Decode932(line.substr(0, line.find('\0'))) + L"\r\n";
    }
    const std::size_t count = bytes.size() / kLine - 1;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t before = TextOf(memo_).size();
      Click(next_);
      WaitFor("record " + std::to_string(i + 2) + " in the list", [&] { return TextOf(memo_).size() > before; });
      if (!TopLevel(process_.dwProcessId, L"#32770").empty()) throw Failure("GET Next showed a box");
    }
    ExpectNoBox("GET Next shows no box for a record");
    const std::wstring list = TextOf(memo_);
    Expect(list == expected,
           "GET Next lists records 2 to " + std::to_string(count + 1) + " in key 1 order, a line each",
           Narrow(list.substr(0, 200)));
    Click(next_);
    ExpectBox(L"Btrv Last Record.9", VK_RETURN, "GET Next past the last record");
    Expect(TextOf(memo_) == list, "the end of the list adds no line");
  }

  void Keyboard() {
    const std::size_t calls = TraceCalls(trace_).size();
    // The focus is on GET Next, which was clicked last.
    WaitFor("the focus on GET Next", [&] { return Focus(main_) == next_; });
    const HWND forward[] = {open_, memo_, close_, first_, next_};
    for (HWND expected : forward) {
      Key(VK_TAB);
      WaitFor("Tab to move the focus on", [&] { return Focus(main_) == expected; });
      if (expected == memo_) {
        Settle();
        const DWORD_PTR selection = SendMessageW(memo_, EM_GETSEL, 0, 0);
        Expect(LOWORD(selection) == HIWORD(selection), "tabbing into the list selects none of its text");
      }
    }
    Ok("Tab runs OPEN, the list, CLOSE, GET First, GET Next and round again");
    Keys({VK_SHIFT}, VK_TAB);
    WaitFor("Shift+Tab to move the focus back", [&] { return Focus(main_) == first_; });
    Keys({VK_SHIFT}, VK_TAB);
    Keys({VK_SHIFT}, VK_TAB);
    WaitFor("Shift+Tab into the list", [&] { return Focus(main_) == memo_; });
    Ok("Shift+Tab goes back");
    const std::size_t before = TextOf(memo_).size();
    Key(VK_RETURN);
    WaitFor("Enter to start a line in the list", [&] { return TextOf(memo_).size() == before + 2; });
    Key(VK_ESCAPE);
    ExpectNoBox("Enter and Esc in the list click no button and close nothing");
    Expect(IsWindowVisible(main_) && TraceCalls(trace_).size() == calls, "keys alone made no record-manager call");
    // A button reached with Tab is the one that Enter clicks.
    Key(VK_TAB);
    Key(VK_TAB);
    WaitFor("Tab to GET First", [&] { return Focus(main_) == first_; });
    Key(VK_RETURN);
    ExpectBox(L"Btrv GetFirst Sucess.0", VK_ESCAPE, "Enter on GET First after Tab");
    WaitFor("the focus back on GET First", [&] { return Focus(main_) == first_; });
  }

  void Close() {
    Keys({VK_MENU}, VK_F4);
    if (WaitForSingleObject(process_.hProcess, Stretched(15000)) != WAIT_OBJECT_0) throw Failure("Alt+F4 did not end the program");
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    Expect(code == 0, "Alt+F4 ends the program with exit code 0", std::to_string(code));
    const auto calls = TraceCalls(trace_);
    std::vector<std::pair<int, int>> expected{{0, 0}, {1, 0}, {0, 0}, {12, 0}};
    const std::size_t records = ReadFile(records_).size() / 52;
    for (std::size_t i = 1; i < records; ++i) expected.emplace_back(6, 0);
    expected.emplace_back(6, 9);
    expected.emplace_back(12, 0);
    Expect(calls == expected, "the trace holds one call per click with the status each box showed, "
           "and no close after the last open", Describe(calls));
  }

  std::wstring program_, records_, trace_;
  PROCESS_INFORMATION process_{};
  HWND main_ = nullptr, open_ = nullptr, memo_ = nullptr, close_ = nullptr, first_ = nullptr, next_ = nullptr;
  POINT screen_{};
};

// Without wbtrv32.dll beside it the program does not start: no window, and a
// failing exit status.
void WithoutLibrary(const std::wstring& program) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + program + L"\"";
  const std::wstring folder = program.substr(0, program.find_last_of(L"\\/"));
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &process)) {
    Ok("without wbtrv32.dll the program does not start (error " + std::to_string(GetLastError()) + ")");
    return;
  }
  bool window = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Stretched(20000));
  while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) {
    window = window || !TopLevel(process.dwProcessId, L"TForm1").empty();
    if (std::chrono::steady_clock::now() > end) {
      TerminateProcess(process.hProcess, 1);
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  Expect(!window && code == 0xC0000135, "without wbtrv32.dll the program does not start (STATUS_DLL_NOT_FOUND)",
         std::string(window ? "a window appeared, " : "") + "exit status " + hex);
}

// A program started from its own folder, and its main window.
class Program {
 public:
  explicit Program(const std::wstring& path) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + path + L"\"";
    const std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &process_)) {
      throw Failure("cannot start the program: error " + std::to_string(GetLastError()));
    }
    WaitFor(
        "the main window",
        [&] {
          auto found = TopLevel(process_.dwProcessId, L"TForm1");
          if (!found.empty()) main_ = found.front();
          return main_ != nullptr;
        },
        30);
  }
  ~Program() {
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  HWND Main() const { return main_; }
  DWORD Id() const { return process_.dwProcessId; }

  // Closes the main window (as its close box does) and returns the exit code.
  DWORD Close() {
    PostMessageW(main_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.hProcess, Stretched(15000)) != WAIT_OBJECT_0) {
      throw Failure("closing the window did not end the program");
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  // Whether the program still runs and its window answers.
  bool Answers() const {
    DWORD_PTR result = 0;
    return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT &&
           SendMessageTimeoutW(main_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, Stretched(5000), &result) != 0;
  }

 private:
  PROCESS_INFORMATION process_{};
  HWND main_ = nullptr;
};

// The one information box of process pid, once it shows its text.
HWND WaitForBox(DWORD pid, const std::string& what) {
  HWND box = nullptr;
  WaitFor(what, [&] {
    auto boxes = TopLevel(pid, L"#32770");
    box = boxes.size() == 1 ? boxes.front() : nullptr;
    return box != nullptr && !TextOf(GetDlgItem(box, 0xFFFF)).empty();
  });
  return box;
}

// ---- --dpi

std::string Describe(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ") " + std::to_string(r.right - r.left) + " x " +
         std::to_string(r.bottom - r.top);
}

// The window as a program outside it sees it.
struct Geometry {
  RECT outer{};
  std::vector<std::wstring> names;  // each control's class and text
  std::vector<RECT> controls;       // in the client area's coordinates
  bool scrollBars = false;
  int listLineHeight = 0;  // the list font's line height
};

Geometry Measure(HWND main) {
  Geometry g;
  GetWindowRect(main, &g.outer);
  HWND list = nullptr;
  for (HWND child : Children(main)) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
    g.controls.push_back(r);
    g.names.push_back(ClassOf(child) + L" '" + TextOf(child) + L"'");
    if (_wcsicmp(ClassOf(child).c_str(), L"Edit") == 0) list = child;
  }
  g.scrollBars = (GetWindowLongW(main, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL)) != 0;
  if (list != nullptr) {
    // Two lines in the list: the second starts one line height below the
    // first.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(list, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"0\r\n0"), SMTO_ABORTIFHUNG, Stretched(5000),
                        &result);
    DWORD_PTR first = 0, second = 0;
    SendMessageTimeoutW(list, EM_POSFROMCHAR, 0, 0, SMTO_ABORTIFHUNG, Stretched(5000), &first);
    SendMessageTimeoutW(list, EM_POSFROMCHAR, 3, 0, SMTO_ABORTIFHUNG, Stretched(5000), &second);
    g.listLineHeight = static_cast<short>(HIWORD(second)) - static_cast<short>(HIWORD(first));
    SendMessageTimeoutW(list, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""), SMTO_ABORTIFHUNG, Stretched(5000), &result);
  }
  return g;
}

bool Near(int seen, int expected) { return seen >= expected - 2 && seen <= expected + 2; }

// The window's picture, as the screen shows it, as a 24-bit BMP file.
void WriteShot(HWND window, const std::wstring& path) {
  RECT r;
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const DWORD rowSize = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD imageSize = rowSize * static_cast<DWORD>(height);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + imageSize;
  info.bmiHeader.biSizeImage = imageSize;
  std::ofstream out(path.c_str(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), imageSize);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!out) throw Failure("cannot write " + Narrow(path));
}

// OPEN, GET First and five GET Next with the keyboard, each box closed with
// Enter: the list as the screenshots show it.
void FillList(const Program& program) {
  HWND main = program.Main();
  WaitFor("the focus in the window", [&] { return Focus(main) != nullptr; });
  Key(VK_RETURN);  // OPEN has the focus
  Key(VK_RETURN);  // closes its box
  WaitFor("OPEN's box to close",
          [&] { return TopLevel(program.Id(), L"#32770").empty() && IsWindowEnabled(main) && Focus(main) != nullptr; });
  for (int i = 0; i < 3; ++i) Key(VK_TAB);  // the list, CLOSE, GET First
  Key(VK_RETURN);
  Key(VK_RETURN);
  WaitFor("GET First's box to close",
          [&] { return TopLevel(program.Id(), L"#32770").empty() && IsWindowEnabled(main) && Focus(main) != nullptr; });
  Key(VK_TAB);  // GET Next
  for (int i = 0; i < 5; ++i) Key(VK_RETURN);
  HWND list = Children(main)[5];
  WaitFor("five records in the list", [&] {
    const std::wstring text = TextOf(list);
    std::size_t lines = 0;
    for (std::size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at + 2)) ++lines;
    return lines >= 5;
  });
  Settle();
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// A measured start, as --measure writes it for CheckDpi: the geometry, and
// the program's exit code once its window was closed.
struct Measured {
  Geometry geometry;
  DWORD exitCode = 0;
};

void WriteMeasured(const Measured& m, const std::wstring& path) {
  std::ofstream out(path.c_str(), std::ios::binary);
  const RECT& o = m.geometry.outer;
  out << "outer " << o.left << ' ' << o.top << ' ' << o.right << ' ' << o.bottom << '\n'
      << "scrollbars " << (m.geometry.scrollBars ? 1 : 0) << '\n'
      << "line " << m.geometry.listLineHeight << '\n'
      << "exit " << m.exitCode << '\n';
  for (std::size_t i = 0; i < m.geometry.controls.size(); ++i) {
    const RECT& c = m.geometry.controls[i];
    out << "control " << c.left << ' ' << c.top << ' ' << c.right << ' ' << c.bottom << ' '
        << Narrow(m.geometry.names[i]) << '\n';
  }
  if (!out.flush()) throw Failure("cannot write " + Narrow(path));
}

Measured ReadMeasured(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  Measured m;
  bool outer = false, exit = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string what;
    fields >> what;
    RECT r{};
    if (what == "outer") {
      outer = static_cast<bool>(fields >> r.left >> r.top >> r.right >> r.bottom);
      m.geometry.outer = r;
    } else if (what == "scrollbars") {
      int on = 0;
      fields >> on;
      m.geometry.scrollBars = on != 0;
    } else if (what == "line") {
      fields >> m.geometry.listLineHeight;
    } else if (what == "exit") {
      exit = static_cast<bool>(fields >> m.exitCode);
    } else if (what == "control" && fields >> r.left >> r.top >> r.right >> r.bottom) {
      std::string name;
      std::getline(fields >> std::ws, name);
      m.geometry.controls.push_back(r);
      m.geometry.names.push_back(Widen(name));
    }
  }
  if (!outer || !exit) throw Failure("the measuring run wrote no measure to " + Narrow(path));
  return m;
}

// --measure: one start of the program, measured (and its picture taken)
// by this process, which started on the screen's present density.
void MeasureOneStart(const std::wstring& program, const std::wstring& out, const std::wstring& shot) {
  Measured m;
  Program run(program);
  Settle();
  m.geometry = Measure(run.Main());
  if (!shot.empty()) {
    FillList(run);
    WriteShot(run.Main(), shot);
  }
  m.exitCode = run.Close();
  WriteMeasured(m, out);
}

// --dpi: the starts that --measure wrote at 96, 144 and 192 pixels per
// inch, each against the one at 96.
void CheckDpi(const std::wstring (&files)[3]) {
  Geometry at96;
  const int dpis[] = {96, 144, 192};
  for (int i = 0; i < 3; ++i) {
    const int dpi = dpis[i];
    const Measured measured = ReadMeasured(files[i]);
    const Geometry& g = measured.geometry;
    const std::string where = " at " + std::to_string(dpi) + " dpi";
    auto scaled = [dpi](long n) { return static_cast<int>((n * dpi + 48) / 96); };
    if (dpi == 96) at96 = g;
    const RECT& o = g.outer;
    Expect(Near(o.right - o.left, scaled(770)) && Near(o.bottom - o.top, scaled(332)),
           "the window is 770 x 332 times " + std::to_string(dpi) + " / 96" + where, Describe(o));
    Expect(Near(o.left, scaled(152)) && Near(o.top, scaled(148)),
           "the window stands at (152, 148) times " + std::to_string(dpi) + " / 96" + where, Describe(o));
    Expect(g.names == at96.names, "the same nine controls" + where);
    // A label is as wide as its caption in its font, whose text does not
    // grow quite in step with its height (at 144, "Btrv GETFIRST" takes 124
    // pixels where 80 at 96 gives 120): it may be wider, by a little, never
    // narrower.
    std::string off;
    for (std::size_t i = 0; i < g.controls.size(); ++i) {
      const RECT& c = g.controls[i];
      const RECT& b = at96.controls[i];
      const bool label = g.names[i].rfind(L"Static", 0) == 0;
      const int right = scaled(b.right), width = scaled(b.right - b.left);
      const bool rightFits = label ? c.right >= right - 2 && c.right <= right + width / 10 : Near(c.right, right);
      if (!Near(c.left, scaled(b.left)) || !Near(c.top, scaled(b.top)) || !rightFits ||
          !Near(c.bottom, scaled(b.bottom))) {
        off += Narrow(g.names[i]) + " " + Describe(c) + " for " + Describe(b) + " at 96; ";
      }
    }
    Expect(off.empty(),
           "every control's bounds are its bounds at 96 times " + std::to_string(dpi) + " / 96" +
               " (a label's width at least that)" + where,
           off);
    Expect(Near(g.listLineHeight, scaled(at96.listLineHeight)),
           "the list's font is its height at 96 times " + std::to_string(dpi) + " / 96" + where,
           std::to_string(g.listLineHeight) + " for " + std::to_string(at96.listLineHeight));
    Expect(!g.scrollBars, "no scroll bars" + where);
    bool clear = true;
    for (std::size_t label = 0; label < 4; ++label) {
      for (std::size_t button : {4u, 6u, 7u, 8u}) {
        RECT overlap;
        clear = clear && !IntersectRect(&overlap, &g.controls[label], &g.controls[button]) &&
                g.controls[label].right < g.controls[button].left;
      }
    }
    Expect(clear, "the labels stand clear of the buttons" + where);
    Expect(measured.exitCode == 0, "closing the window ends the program with exit code 0" + where,
           std::to_string(measured.exitCode));
  }
}

// ---- --random

// The boxes that one call's status calls for, in order.
std::vector<std::wstring> BoxesFor(int operation, int status) {
  const std::wstring n = std::to_wstring(status);
  switch (operation) {
    case 0: return {(status == 0 ? L"FiLe Open Execute." : L"FiLe Open Not Execute.") + n};
    case 1: return {(status == 0 ? L"FiLe Close Execute." : L"FiLe Close Not Execute.") + n};
    case 12: return {(status == 0 ? L"Btrv GetFirst Sucess." : L"Btrv GetFirst Not Sucess.") + n};
    case 6:
      if (status == 0) return {};
      if (status == 9) return {L"Btrv Last Record." + n};
      return {L"Btrv GetNEXT Not Sucess." + n, L"Btrv Exec Error." + n};
    default: return {L"operation " + std::to_wstring(operation) + L" is not one of the program's"};
  }
}

class RandomRun {
 public:
  RandomRun(unsigned seed, int actions, const std::wstring& program, std::wstring trace)
      : engine_(seed), actions_(actions), program_(program), trace_(std::move(trace)) {}

  void Run() {
    const HWND main = program_.Main();
    WaitFor("the focus on OPEN", [&] { return Focus(main) != nullptr; });
    controls_ = Children(main);
    buttons_ = {controls_[4], controls_[6], controls_[7], controls_[8]};
    list_ = controls_[5];
    focus_ = Focus(main);
    for (int i = 0; i < actions_; ++i) {
      try {
        Act();
      } catch (const Failure& e) {
        throw Failure(std::string(e.what()) + "\n" + State());
      }
    }
    Expect(TopLevel(program_.Id(), L"#32770").empty(), "every box closed");
    const std::size_t calls = TraceCalls(trace_).size();
    Expect(calls == clicks_,
           "one call per click: " + std::to_string(clicks_) + " clicks (" + std::to_string(boxes_) + " boxes, " +
               std::to_string(posted_) + " clicks posted while a box was up)",
           std::to_string(calls) + " calls");
    Expect(program_.Answers(), "the program runs and its window answers");
    const DWORD code = program_.Close();
    Expect(code == 0, "closing the window ends the program with exit code 0", std::to_string(code));
  }

 private:
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
  bool OnButton(HWND window) const { return std::find(buttons_.begin(), buttons_.end(), window) != buttons_.end(); }
  // The control that Tab (forward) or Shift+Tab moves to from the focus.
  HWND Next(bool forward) const {
    static const int order[] = {4, 5, 6, 7, 8};  // OPEN, the list, CLOSE, GET First, GET Next
    int at = 0;
    for (int i = 0; i < 5; ++i) {
      if (controls_[static_cast<std::size_t>(order[i])] == focus_) at = i;
    }
    return controls_[static_cast<std::size_t>(order[(at + (forward ? 1 : 4)) % 5])];
  }
  void WaitForFocus(HWND expected, const std::string& what) {
    WaitFor(what, [&] { return Focus(program_.Main()) == expected; });
    focus_ = expected;
  }
  std::size_t ListLength() const { return TextOf(list_).size(); }
  // A mouse click on control once its window has been the foreground one
  // for a moment. Under Wine the X server's focus events for a window that
  // has just appeared or come back arrive late; the activation they bring
  // moves the focus, and a button that loses the focus while pressed lets
  // the click go. Windows activates at once; this waits that out.
  void ClickWhenSettled(HWND control) const {
    HWND top = GetAncestor(control, GA_ROOT);
    WaitFor("the window to take the mouse", [&] { return GetForegroundWindow() == top && IsWindowEnabled(top); });
    std::this_thread::sleep_for(std::chrono::milliseconds(Stretched(60)));
    Click(control);
  }

  // What the windows look like now, for a failure's message.
  std::string State() const {
    std::string text = "  program windows:";
    for (const wchar_t* cls : {L"TForm1", L"#32770"}) {
      for (HWND w : TopLevel(program_.Id(), cls)) {
        RECT r;
        GetWindowRect(w, &r);
        text += " " + Narrow(cls) + (IsWindowEnabled(w) ? " enabled " : " disabled ") + Describe(r) + ";";
      }
    }
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(program_.Main(), nullptr), &info);
    POINT cursor{};
    GetCursorPos(&cursor);
    auto name = [](HWND w) {
      return w == nullptr ? std::string("none") : Narrow(ClassOf(w) + L" '" + TextOf(w) + L"'");
    };
    text += "\n  active " + name(info.hwndActive) + ", focus " + name(info.hwndFocus) + ", capture " +
            name(info.hwndCapture) + ", foreground " + name(GetForegroundWindow()) + ", cursor (" +
            std::to_string(cursor.x) + ", " + std::to_string(cursor.y) + ")";
    return text;
  }

  void Act() {
    const int kind = Below(100);
    if (kind < 40) {
      HWND button = buttons_[static_cast<std::size_t>(Below(4))];
      ClickWhenSettled(button);
      Clicked(button);
    } else if (kind < 58) {
      const bool forward = Below(3) != 0;
      HWND next = Next(forward);
      if (forward) {
        Key(VK_TAB);
      } else {
        Keys({VK_SHIFT}, VK_TAB);
      }
      WaitForFocus(next, forward ? "Tab to move the focus on" : "Shift+Tab to move the focus back");
    } else if (kind < 80) {
      const bool enter = Below(2) == 0;
      const std::size_t before = ListLength();
      Key(enter ? VK_RETURN : VK_SPACE);
      if (OnButton(focus_)) {
        Clicked(focus_);
      } else {
        WaitFor(enter ? "Enter to start a line in the list" : "Space in the list",
                [&] { return ListLength() == before + (enter ? 2 : 1); });
      }
    } else if (kind < 88) {
      ClickWhenSettled(list_);
      WaitForFocus(list_, "a click in the list to give it the focus");
    } else if (kind < 95) {
      const std::size_t before = ListLength();
      Key('A');
      if (focus_ == list_) WaitFor("a letter typed into the list", [&] { return ListLength() == before + 1; });
    } else {
      Key(VK_ESCAPE);  // clicks nothing, closes nothing
    }
  }

  // button was clicked (mouse, Enter or Space): exactly one call, then the
  // boxes its status calls for, each closed at random.
  void Clicked(HWND button) {
    static const int operations[] = {0, 1, 12, 6};
    const int operation = operations[std::find(buttons_.begin(), buttons_.end(), button) - buttons_.begin()];
    ++clicks_;
    std::vector<std::pair<int, int>> calls;
    WaitFor("call " + std::to_string(clicks_) + " in the trace", [&] {
      calls = TraceCalls(trace_);
      return calls.size() >= clicks_;
    });
    if (calls.size() != clicks_) {
      throw Failure("click " + std::to_string(clicks_) + " made " + std::to_string(calls.size() - clicks_ + 1) +
                    " calls");
    }
    const auto [op, status] = calls.back();
    if (op != operation) {
      throw Failure("click " + std::to_string(clicks_) + " called operation " + std::to_string(op) + ", not " +
                    std::to_string(operation));
    }
    std::printf("click %zu: operation %d, status %d\n", clicks_, op, status);
    std::fflush(stdout);
    const std::vector<std::wstring> expected = BoxesFor(op, status);
    for (const std::wstring& text : expected) CloseBox(text);
    if (!expected.empty()) {
      // The focus comes back to the window, on the control that had it (a
      // posted click may have moved it).
      WaitFor("the main window to take input again", [&] {
        HWND focus = Focus(program_.Main());
        return IsWindowEnabled(program_.Main()) &&
               std::find(controls_.begin(), controls_.end(), focus) != controls_.end();
      });
      focus_ = Focus(program_.Main());
    } else {
      focus_ = button;
    }
  }

  void CloseBox(const std::wstring& text) {
    HWND box = WaitForBox(program_.Id(), "a box reading " + Narrow(text));
    ++boxes_;
    const std::wstring shown = TextOf(GetDlgItem(box, 0xFFFF));
    if (shown != text)
      throw Failure("box " + std::to_string(boxes_) + " reads " + Narrow(shown) + ", not " + Narrow(text));
    if (IsWindowEnabled(program_.Main()))
      throw Failure("the main window takes input under box " + std::to_string(boxes_));
    bool posted = false;
    if (Below(4) == 0) {
      // A click posted to a button of the window behind the box, as UI
      // automation sends it: it must not run inside the box.
      PostMessageW(buttons_[static_cast<std::size_t>(Below(4))], BM_CLICK, 0, 0);
      posted = true;
      ++posted_;
    }
    HWND ok = nullptr;
    for (HWND child : Children(box)) {
      if (_wcsicmp(ClassOf(child).c_str(), L"Button") == 0 && IsWindowVisible(child)) ok = child;
    }
    // After a posted click the box may have lost the keyboard: close it by
    // its button or its close command then.
    static const char* const ways[] = {"Enter", "Esc", "Space", "a click on OK", "its close command"};
    int way = posted ? 3 + Below(2) : Below(5);
    if (way == 3 && ok == nullptr) way = 4;
    std::printf("  box %zu \"%s\"%s, closed with %s\n", boxes_, Narrow(text).c_str(),
                posted ? ", a click posted behind it" : "", ways[way]);
    std::fflush(stdout);
    switch (way) {
      case 0: Key(VK_RETURN); break;
      case 1: Key(VK_ESCAPE); break;
      case 2: Key(VK_SPACE); break;
      case 3: ClickWhenSettled(ok); break;
      default: PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    }
    WaitFor("box " + std::to_string(boxes_) + " to close", [&] { return !IsWindow(box) || !IsWindowVisible(box); });
  }

  std::mt19937 engine_;
  int actions_;
  Program program_;
  std::wstring trace_;
  std::vector<HWND> controls_, buttons_;
  HWND list_ = nullptr, focus_ = nullptr;
  std::size_t clicks_ = 0, boxes_ = 0, posted_ = 0;
};

}  // namespace

int Usage() {
  std::fprintf(stderr,
               "usage: btrvtest_driver PROGRAM.exe PROGRAM_WITHOUT_DLL.exe RECORDS TRACE\n"
               "       btrvtest_driver --measure PROGRAM.exe OUT [SHOT.bmp]\n"
               "       btrvtest_driver --dpi OUT96 OUT144 OUT192\n"
               "       btrvtest_driver --random SEED ACTIONS PROGRAM.exe TRACE\n");
  return 2;
}

// The driver sees and clicks the screen's own pixels, as the program draws
// on them: a program that declares no DPI awareness would be handed
// coordinates scaled to 96 pixels per inch where the system scales.
void SeeTheScreensPixels() {
  using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const auto setContext = reinterpret_cast<SetContextFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (setContext == nullptr || !setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) SetProcessDPIAware();
}

int wmain(int argc, wchar_t** argv) {
  SeeTheScreensPixels();
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  try {
    if (mode == L"--dpi") {
      if (argc != 5) return Usage();
      const std::wstring files[3] = {argv[2], argv[3], argv[4]};
      CheckDpi(files);
    } else if (mode == L"--measure") {
      if (argc != 4 && argc != 5) return Usage();
      MeasureOneStart(argv[2], argv[3], argc == 5 ? argv[4] : L"");
      return 0;
    } else if (mode == L"--random") {
      if (argc != 6) return Usage();
      const unsigned seed = static_cast<unsigned>(std::wcstoul(argv[2], nullptr, 10));
      const int actions = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
      std::printf("random input: seed %u, %d actions\n", seed, actions);
      RandomRun(seed, actions, argv[4], argv[5]).Run();
    } else {
      if (argc != 5) return Usage();
      Session session(argv[1], argv[3], argv[4]);
      try {
        WithoutLibrary(argv[2]);
        session.Run();
      } catch (...) {
        session.Stop();
        throw;
      }
    }
  } catch (const std::exception& e) {
    std::printf("FAILED: %s\n", e.what());
    return 1;
  }
  std::printf("all checks passed\n");
  return 0;
}
