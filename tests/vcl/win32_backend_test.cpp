// The window-class layer's Win32 backend on its own, under Wine: the line
// list's append rule on the system's EDIT control, the message box, the one
// place where exceptions from event handlers end, the fonts the controls
// draw with, and the errors of refused system calls. Boxes are closed by a
// watcher thread that finds them among the process's windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VclWin32.h"
#include "code_page_932_cases.h"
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
// that the process shows; before it closes one, it runs onBox, whose posted
// messages arrive while the box is still up.
class BoxWatcher {
 public:
  explicit BoxWatcher(std::function<void()> onBox = {}) : onBox_(std::move(onBox)), thread_([this] { Watch(); }) {}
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
        if (onBox_) onBox_();
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        while (!stop_ && IsWindow(box) && IsWindowVisible(box)) Sleep(5);
      }
      Sleep(5);
    }
  }

  std::atomic<bool> stop_{false};
  std::vector<SeenBox> seen_;
  std::function<void()> onBox_;
  std::thread thread_;
};

// "ＭＳ Ｐゴシック" and "ＭＳ ゴシック" in code page 932, as layouts store them.
constexpr const char* kPGothic = "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";
constexpr const char* kGothic = "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e";

const vcl::TFormLayout& SampleLayout() {
  static const vcl::TFormLayout layout{
      "Sample", {10, 20, 400, 300}, "Sample caption", {kPGothic, -15, vcl::TFontCharset::ShiftJis}, 120, 15,
      {
          {"Label", vcl::TControlKind::Label, {40, 32, 70, 15}, "L", {}, {}, {}},
          {"Second", vcl::TControlKind::Button, {160, 80, 121, 33}, "second", 1, {}, {}},
          {"First", vcl::TControlKind::Button, {160, 24, 121, 33}, "first", 0, {}, {}},
          {"List", vcl::TControlKind::Memo, {296, 16, 441, 273}, {}, 2, {},
           vcl::TFontSpec{kGothic, -15, vcl::TFontCharset::ShiftJis}},
      }};
  return layout;
}

// A form built from SampleLayout, listing its controls.
class TSampleForm : public vcl::TForm {
 public:
  vcl::TLabel* Label = nullptr;
  vcl::TButton* First = nullptr;
  vcl::TButton* Second = nullptr;
  vcl::TMemo* List = nullptr;
  TSampleForm() {
    LoadLayout(SampleLayout(),
               {Field("Label", Label), Field("Second", Second), Field("First", First), Field("List", List)}, {});
  }
};

class Win32BackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { static vcl::TApplication application; }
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

// What the user types between two appends counts, even when it leaves the
// text as long as the program's last append did.
TEST_F(Win32BackendTest, AddSeesTheUsersEditsBetweenAppends) {
  vcl::TForm form;
  vcl::TMemo memo(&form);
  HWND box = vcl::win32::Handle(memo);
  memo.Lines->Add("a");
  SendMessageW(box, EM_SETSEL, 0, -1);
  for (wchar_t c : std::wstring(L"xyz")) SendMessageW(box, WM_CHAR, c, 1);
  ASSERT_EQ(TextOf(box), L"xyz");
  memo.Lines->Add("b");
  memo.Lines->Add("c");
  EXPECT_EQ(TextOf(box), L"xyz\r\nb\r\nc");
}

// The code page 932 cases that the Qt suite runs too: both builds show the
// same characters for the same bytes.
TEST(Win32CodePage932Test, DecodesAsTheQtBuildDoes) {
  for (const vcl_cases::CodePage932Case& c : vcl_cases::kCodePage932Cases) {
    EXPECT_EQ(vcl::win32::Decode932(c.bytes), std::wstring(c.text.begin(), c.text.end())) << c.name;
  }
}

// A Windows edit box breaks lines only at CR LF (Wine's at a bare LF too),
// so the text that the box holds is what counts, read back as the system
// hands it out (WM_GETTEXT): each record on a line of its own, with CR LF
// between every two records and nowhere else, however its bytes end.
TEST_F(Win32BackendTest, RecordsKeepTheirLines) {
  vcl::TForm form;
  vcl::TMemo memo(&form);
  std::wstring expected;
  for (const std::string_view record : vcl_cases::kRecordsThatEndOddly) {
    memo.Lines->Add(record);
    expected += vcl::win32::Decode932(record) + L"\r\n";
  }
  HWND box = vcl::win32::Handle(memo);
  std::wstring text(static_cast<std::size_t>(SendMessageW(box, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      SendMessageW(box, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()))));
  EXPECT_EQ(text, expected);
  std::size_t lineBreaks = 0;
  for (std::size_t at = text.find_first_of(L"\r\n"); at != std::wstring::npos;
       at = text.find_first_of(L"\r\n", at + 1)) {
    EXPECT_EQ(text.compare(at, 2, L"\r\n"), 0) << "a lone line-break character at " << at;
    ++lineBreaks;
    ++at;
  }
  EXPECT_EQ(lineBreaks, std::size(vcl_cases::kRecordsThatEndOddly));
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

// A click posted to a button while a box is up (as UI automation and
// accessibility tools send it; real input cannot reach the disabled window)
// runs no handler inside the box. After the box, clicks work again.
TEST_F(Win32BackendTest, NoClickWhileABoxIsUp) {
  vcl::TForm form;
  vcl::TButton button(&form);
  HWND handle = vcl::win32::Handle(button);
  SetWindowPos(handle, nullptr, 0, 0, 80, 30, SWP_NOZORDER);  // a click lands inside it
  int clicks = 0;
  button.OnClick = [&](vcl::TObject*) {
    ++clicks;
    vcl::MessageDlg("box " + std::to_string(clicks), vcl::TMsgDlgType::mtInformation);
  };
  // Posted while the first box is up, before the watcher closes it.
  BoxWatcher watcher([handle, boxes = 0]() mutable {
    if (++boxes == 1) PostMessageW(handle, BM_CLICK, 0, 0);
  });
  SendMessageW(handle, BM_CLICK, 0, 0);
  EXPECT_EQ(clicks, 1);
  SendMessageW(handle, BM_CLICK, 0, 0);
  EXPECT_EQ(clicks, 2);
  // The posted click went with the box, and waits for nothing.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(clicks, 2);
  std::vector<std::wstring> texts;
  for (const SeenBox& box : watcher.Seen()) texts.push_back(box.text);
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"box 1", L"box 2"}));
}

// The window that a layout makes: its class and caption, its outer place,
// the tab order by TabOrder, the first tab stop focused when shown, and
// scroll bars (but no control moving) when the window is made smaller than
// its controls.
TEST_F(Win32BackendTest, FormFromLayout) {
  TSampleForm form;
  HWND window = vcl::win32::Handle(form);
  wchar_t cls[32] = {};
  GetClassNameW(window, cls, 32);
  EXPECT_STREQ(cls, L"TSample");
  EXPECT_EQ(TextOf(window), L"Sample caption");
  RECT outer;
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, 10);
  EXPECT_EQ(outer.top, 20);
  EXPECT_EQ(outer.right - outer.left, 400);
  EXPECT_EQ(outer.bottom - outer.top, 300);

  const HWND first = vcl::win32::Handle(*form.First);
  const HWND second = vcl::win32::Handle(*form.Second);
  const HWND list = vcl::win32::Handle(*form.List);
  EXPECT_EQ(GetNextDlgTabItem(window, first, FALSE), second);
  EXPECT_EQ(GetNextDlgTabItem(window, second, FALSE), list);
  EXPECT_EQ(GetNextDlgTabItem(window, list, FALSE), first);

  form.Show();
  EXPECT_EQ(GetFocus(), first);
  // The focused button is the default one.
  EXPECT_EQ(SendMessageW(first, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON, DLGC_DEFPUSHBUTTON);

  // The controls reach past a 400 by 300 window: it scrolls.
  EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_HSCROLL);
  RECT before;
  GetWindowRect(list, &before);
  MoveWindow(window, 10, 20, 1200, 800, TRUE);
  EXPECT_FALSE(GetWindowLongW(window, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL));
  MoveWindow(window, 10, 20, 400, 300, TRUE);
  RECT after;
  GetWindowRect(list, &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  SendMessageW(window, WM_CLOSE, 0, 0);
}

// Each control draws with the font the layout gives it, as the window
// fitted it to the screen: the labels and buttons with the window's font
// (which they ask the window for), the list with its own. The layout is
// fitted as at 96 pixels per inch ("0" measured there), then scaled to the
// window's DPI.
TEST_F(Win32BackendTest, ControlsDrawWithTheLayoutsFonts) {
  TSampleForm form;
  const int dpi = form.PixelsPerInch();
  const int windowHeight = vcl::MulDiv(-12, dpi, 96);  // -15 at 120 dpi is -12 at 96
  const int listHeight = vcl::MulDiv(vcl::MulDiv(-15, form.FittedLayout().TextHeight, 15), dpi, 96);
  struct Case {
    const char* name;
    HWND window;
    const wchar_t* face;
    int height;
  };
  const Case cases[] = {
      {"window", vcl::win32::Handle(form), L"ＭＳ Ｐゴシック", windowHeight},
      {"label", vcl::win32::Handle(*form.Label), L"ＭＳ Ｐゴシック", windowHeight},
      {"first button", vcl::win32::Handle(*form.First), L"ＭＳ Ｐゴシック", windowHeight},
      {"second button", vcl::win32::Handle(*form.Second), L"ＭＳ Ｐゴシック", windowHeight},
      {"list", vcl::win32::Handle(*form.List), L"ＭＳ ゴシック", listHeight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(c.window, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr) << "drawn in the system's font";
    LOGFONTW drawn{};
    ASSERT_EQ(GetObjectW(font, sizeof drawn, &drawn), static_cast<int>(sizeof drawn));
    EXPECT_STREQ(drawn.lfFaceName, c.face);
    EXPECT_EQ(drawn.lfHeight, c.height);
    EXPECT_EQ(drawn.lfCharSet, SHIFTJIS_CHARSET);
  }
}

// What a window shows at one scale: each control's bounds on the client
// area and the height of the font it draws with, and the window's own.
struct Scaled {
  RECT outer;
  std::vector<RECT> controls;
  std::vector<LONG> fonts;
  bool scrollBars;
};

Scaled ScaledForm(const TSampleForm& form) {
  Scaled s{};
  HWND window = vcl::win32::Handle(form);
  GetWindowRect(window, &s.outer);
  for (HWND control : {window, vcl::win32::Handle(*form.Label), vcl::win32::Handle(*form.Second),
                       vcl::win32::Handle(*form.First), vcl::win32::Handle(*form.List)}) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    if (control != window) s.controls.push_back(r);
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
    s.fonts.push_back(font.lfHeight);
  }
  s.scrollBars = (GetWindowLongW(window, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL)) != 0;
  return s;
}

// Moved to a screen of another density (WM_DPICHANGED), the window takes
// the place and size that the system suggests, and every control's bounds
// and every font's height become those at 96 pixels per inch times the new
// DPI / 96; back at 96 everything is as it was.
TEST_F(Win32BackendTest, ScalesToTheScreensDpi) {
  TSampleForm form;
  HWND window = vcl::win32::Handle(form);
  // The figures at 96, whatever this screen's DPI.
  form.ScaleForPPI(96, {10, 20, 800, 600});
  const Scaled at96 = ScaledForm(form);
  ASSERT_FALSE(at96.scrollBars);
  for (const int dpi : {144, 192, 120}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    RECT suggested{30, 40, 30 + 800 * dpi / 96, 40 + 600 * dpi / 96};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(form.PixelsPerInch(), dpi);
    const Scaled s = ScaledForm(form);
    EXPECT_TRUE(EqualRect(&s.outer, &suggested));
    EXPECT_FALSE(s.scrollBars);
    for (std::size_t i = 0; i < s.controls.size(); ++i) {
      SCOPED_TRACE("control " + std::to_string(i));
      const RECT& c = s.controls[i];
      const RECT& b = at96.controls[i];
      EXPECT_NEAR(c.left, vcl::MulDiv(b.left, dpi, 96), 1);
      EXPECT_NEAR(c.top, vcl::MulDiv(b.top, dpi, 96), 1);
      EXPECT_NEAR(c.right, vcl::MulDiv(b.right, dpi, 96), 2);
      EXPECT_NEAR(c.bottom, vcl::MulDiv(b.bottom, dpi, 96), 2);
    }
    for (std::size_t i = 0; i < s.fonts.size(); ++i) {
      EXPECT_EQ(s.fonts[i], vcl::MulDiv(at96.fonts[i], dpi, 96)) << "font " << i;
    }
  }
  RECT back{10, 20, 810, 620};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&back));
  const Scaled again = ScaledForm(form);
  for (std::size_t i = 0; i < again.controls.size(); ++i) {
    EXPECT_TRUE(EqualRect(&again.controls[i], &at96.controls[i])) << "control " << i;
  }
  EXPECT_EQ(again.fonts, at96.fonts);
}

// The window class shows the program's icon (its MAINICON), large and
// small, in the title bar, the task bar and Alt+Tab.
TEST_F(Win32BackendTest, WindowShowsTheProgramsIcon) {
  TSampleForm form;
  HWND window = vcl::win32::Handle(form);
  const auto large = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON));
  ASSERT_NE(LoadIconW(GetModuleHandleW(nullptr), L"MAINICON"), nullptr) << "the test carries no MAINICON";
  EXPECT_EQ(large, LoadIconW(GetModuleHandleW(nullptr), L"MAINICON"));
  const auto small = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICONSM));
  ASSERT_NE(small, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(small, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXSMICON));
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

// A refused system call's error names the call and gives the system's own
// message, on one line, with the error's number.
TEST(Win32ErrorTextTest, NamesTheCallAndTheSystemsMessage) {
  struct Case {
    const char* call;
    DWORD code;
    bool systemHasMessage;
  };
  const Case cases[] = {
      {"CreateWindowExW", ERROR_CANNOT_FIND_WND_CLASS, true},
      {"CreateFontIndirectW", ERROR_INVALID_PARAMETER, true},
      {"GetDC", ERROR_NOT_ENOUGH_MEMORY, true},
      {"RegisterClassExW", 0x20001234, false},  // an application's code: no system message
  };
  for (const Case& c : cases) {
    const std::string text = vcl::win32::ErrorText(c.call, c.code);
    SCOPED_TRACE(text);
    const std::string head = std::string(c.call) + " failed: ";
    const std::string number = std::to_string(c.code);
    ASSERT_EQ(text.compare(0, head.size(), head), 0);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    if (c.systemHasMessage) {
      const std::string tail = " (system error " + number + ")";
      ASSERT_GT(text.size(), head.size() + tail.size());
      EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
    } else {
      EXPECT_EQ(text, head + "system error " + number);
    }
  }
}

// A control whose window the system refuses (its parent window is gone) is
// an exception naming the call, not a control on a null window.
TEST_F(Win32BackendTest, RefusedWindowIsAnError) {
  vcl::TForm form;
  DestroyWindow(vcl::win32::FormWindow(form));
  try {
    vcl::TLabel label(&form);
    FAIL() << "the label was made";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("CreateWindowExW failed: ", 0), 0u) << e.what();
  }
}

}  // namespace
