// The window-class layer's Win32 backend on its own, under Wine: the line
// list's append rule on the system's EDIT control, the message box, and the
// one place where exceptions from event handlers end. Boxes are closed by a
// watcher thread that finds them among the process's windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VclWin32.h"
#include "vcl/Dialogs.h"

namespace {

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

struct SeenBox {
  std::wstring title, text;
  std::vector<std::wstring> buttons;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (pid == GetCurrentProcessId() && IsWindowVisible(window) && std::wstring(cls) == L"#32770") {
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
  }
  return TRUE;
}

// While it lives, notes and closes (with its OK button) every message box
// that the process shows.
class BoxWatcher {
 public:
  BoxWatcher() : thread_([this] { Watch(); }) {}
  ~BoxWatcher() {
    stop_ = true;
    thread_.join();
  }
  std::vector<SeenBox> Seen() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return seen_;
  }

 private:
  void Watch() {
    while (!stop_) {
      HWND box = nullptr;
      EnumWindows(FindBox, reinterpret_cast<LPARAM>(&box));
      HWND text = box != nullptr ? GetDlgItem(box, 0xFFFF) : nullptr;
      if (text != nullptr && GetWindowTextLengthW(text) > 0) {
        SeenBox seen{TextOf(box), TextOf(text), {}};
        for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
          wchar_t cls[16] = {};
          GetClassNameW(child, cls, 16);
          if (_wcsicmp(cls, L"Button") == 0 && IsWindowVisible(child)) seen.buttons.push_back(TextOf(child));
        }
        seen_.push_back(seen);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        while (!stop_ && IsWindow(box) && IsWindowVisible(box)) Sleep(5);
      }
      Sleep(5);
    }
  }

  std::atomic<bool> stop_{false};
  std::vector<SeenBox> seen_;
  std::thread thread_;
};

class Win32BackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "vcl_win32_test";
    static char* argv[] = {name, nullptr};
    static vcl::TApplication application(argc, argv);
  }
};

TEST_F(Win32BackendTest, AddAppendsAfterEverythingTheBoxHolds) {
  // '|' stands for a NUL byte.
  struct Case {
    const char* name;
    const wchar_t* typed;
    std::vector<std::string> lines;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {"empty list", L"", {"a", "b"}, L"a\r\nb\r\n"},
      {"typed text without a line break", L"xy", {"a", "b"}, L"xy\r\na\r\nb"},
      {"typed text ending with a line break", L"xy\r\n", {"a", "b"}, L"xy\r\na\r\nb\r\n"},
      {"cut at a NUL loses its line break", L"", {"abc|def", "g"}, L"abc\r\ng"},
      {"first byte NUL in an empty list", L"", {"|x", "g"}, L"g\r\n"},
      {"first byte NUL after a full line", L"", {"a", "|x", "b"}, L"a\r\nb\r\n"},
      {"first byte NUL after typed text", L"xy", {"|x", "b"}, L"xy\r\nb\r\n"},
      {"code page 932", L"", {"\x82\xa0\x82\xa2 \xb1"}, L"あい ｱ\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcl::TForm form;
    vcl::TMemo memo(&form);
    HWND box = vcl::win32::Handle(memo);
    SetWindowTextW(box, c.typed);
    SendMessageW(box, EM_SETSEL, 0, 1);  // the user's selection is given up
    for (std::string line : c.lines) {
      for (char& ch : line) ch = ch == '|' ? '\0' : ch;
      memo.Lines->Add(line);
    }
    EXPECT_EQ(TextOf(box), c.expected);
    DWORD start = 0, end = 0;
    SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, static_cast<DWORD>(GetWindowTextLengthW(box)));
    EXPECT_EQ(end, start);
  }
}

TEST_F(Win32BackendTest, MessageDlgShowsAnInformationBox) {
  BoxWatcher watcher;
  vcl::MessageDlg(std::string_view("FiLe Open Execute.0\0tail", 24), vcl::TMsgDlgType::mtInformation);
  vcl::MessageDlg("\x8f\xee\x95\xf1", vcl::TMsgDlgType::mtInformation);  // code page 932
  const std::vector<SeenBox> seen = watcher.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].title, L"情報");
  EXPECT_EQ(seen[0].text, L"FiLe Open Execute.0");
  EXPECT_EQ(seen[0].buttons, std::vector<std::wstring>{L"OK"});
  EXPECT_EQ(seen[1].text, L"情報");
}

// An exception from a click handler ends in one error box with the
// application's title, and the button keeps working.
TEST_F(Win32BackendTest, ExceptionFromAClickEndsInOneErrorBox) {
  for (const bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "std::exception" : "unknown type");
    vcl::TForm form;
    vcl::TButton button(&form);
    int calls = 0;
    button.OnClick = [&](vcl::TObject*) {
      if (++calls > 1) return;
      if (standard) throw std::runtime_error("boom");
      throw 42;
    };
    HWND handle = vcl::win32::Handle(button);
    SetWindowPos(handle, nullptr, 0, 0, 80, 30, SWP_NOZORDER);  // a click lands inside it
    BoxWatcher watcher;
    SendMessageW(handle, BM_CLICK, 0, 0);
    SendMessageW(handle, BM_CLICK, 0, 0);
    const std::vector<SeenBox> seen = watcher.Seen();
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, L"vcl_win32_test");
    EXPECT_EQ(seen[0].text, standard ? L"boom" : L"Exception of unknown type.");
    EXPECT_EQ(seen[0].buttons, std::vector<std::wstring>{L"OK"});
  }
}

}  // namespace
