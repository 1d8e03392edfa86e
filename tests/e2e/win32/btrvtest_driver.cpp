// Drives the Windows program from outside, as a user would: starts it,
// finds its window and controls, presses its buttons and keys with real
// input (SendInput), reads its message boxes and its record list, and checks
// the record manager's trace. Runs under the same Wine prefix (or Windows
// session) as the program.
//
//   btrvtest_driver PROGRAM.exe PROGRAM_WITHOUT_DLL.exe RECORDS TRACE
//
// PROGRAM.exe stands beside wbtrv32.dll with drive e: holding the sample data
// file; PROGRAM_WITHOUT_DLL.exe is a copy with no wbtrv32.dll beside it.
// RECORDS holds the sample's list lines in key 1 order, bytes 20-71 of each
// record, 52 bytes a record. TRACE is the file that WBTRV32_TRACE names.
// Prints each check; exits 0 when all pass, 1 at the first failure.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: btrvtest_driver PROGRAM.exe PROGRAM_WITHOUT_DLL.exe RECORDS TRACE\n");
    return 2;
  }
  Session session(argv[1], argv[3], argv[4]);
  try {
    WithoutLibrary(argv[2]);
    session.Run();
  } catch (const std::exception& e) {
    std::printf("FAILED: %s\n", e.what());
    session.Stop();
    return 1;
  }
  std::printf("all checks passed\n");
  return 0;
}
