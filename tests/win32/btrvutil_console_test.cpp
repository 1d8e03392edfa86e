// btrvutil.exe on a console: while it runs the console shows UTF-8 and
// takes the terminal's escape sequences (for the progress line); however it
// ends (a command that succeeds, one that fails, Ctrl-C) the console is as
// it was before, for the shell that started it and shows its own text
// afterwards. This program makes a console of its own (Wine needs a display
// for it: run under tests/support/with-xvfb), runs btrvutil.exe on it and
// reads the console's state back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A path of the build machine (BTRVUTIL_EXE, WBTRV32_DLL) as Wine shows it:
// on drive z:, the root of the Linux file system.
std::wstring OnDriveZ(const char* linux_path) {
  std::wstring path = L"z:";
  for (const char* c = linux_path; *c != '\0'; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}

// How long a child may take: a minute, stretched where Windows code runs
// under CPU emulation (scripts/wine-exec says by how much).
DWORD Patience() {
  const char* factor = std::getenv("BTRV_WINE_TIME_FACTOR");
  const long n = factor != nullptr ? std::strtol(factor, nullptr, 10) : 1;
  return 60000 * static_cast<DWORD>(n > 0 ? n : 1);
}

BOOL WINAPI IgnoreInThisProcess(DWORD) { return TRUE; }

// The state that btrvutil changes and must put back.
struct ConsoleState {
  UINT output_code_page;
  DWORD screen_mode;
};

class BtrvutilOnAConsole : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A console of this program's own (Wine gives a program started from
    // a Unix shell none that it can show).
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    screen_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                          OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(screen_, INVALID_HANDLE_VALUE) << GetLastError();
    null_ = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                        OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(null_, INVALID_HANDLE_VALUE) << GetLastError();
    // Ctrl-C reaches every program on the console: this one stays.
    SetConsoleCtrlHandler(IgnoreInThisProcess, TRUE);
  }

  void SetUp() override { AsAShellLeavesIt(); }

  // A shell's usual state: an OEM code page, no escape sequences.
  void AsAShellLeavesIt() {
    ASSERT_TRUE(SetConsoleOutputCP(437));
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(screen_, &mode));
    ASSERT_TRUE(SetConsoleMode(screen_, mode & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}));
    before_ = State();
  }

  static ConsoleState State() {
    ConsoleState state{GetConsoleOutputCP(), 0};
    GetConsoleMode(screen_, &state.screen_mode);
    return state;
  }

  // Starts btrvutil.exe with `arguments`, its stderr on the console (so
  // that it takes the console as its terminal) and its stdout to NUL.
  static PROCESS_INFORMATION Start(const std::wstring& arguments) {
    std::wstring command = L"\"" + OnDriveZ(BTRVUTIL_EXE) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_;
    startup.hStdOutput = null_;
    startup.hStdError = screen_;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        << GetLastError();
    return process;
  }

  // Waits for the process to end and returns its exit code.
  static DWORD Finish(const PROCESS_INFORMATION& process) {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, Patience()) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "btrvutil.exe did not end";
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, Patience());
    }
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
  }

  void ExpectPutBack(const char* what) {
    const ConsoleState after = State();
    EXPECT_EQ(after.output_code_page, before_.output_code_page) << what << ": the output code page";
    EXPECT_EQ(after.screen_mode, before_.screen_mode) << what << ": the screen buffer's mode";
  }

  static HANDLE screen_;
  static HANDLE null_;
  ConsoleState before_{};
};

HANDLE BtrvutilOnAConsole::screen_ = INVALID_HANDLE_VALUE;
HANDLE BtrvutilOnAConsole::null_ = INVALID_HANDLE_VALUE;

// A command that ends, whatever its exit status, returns from main: one
// that fails stands for them all.
TEST_F(BtrvutilOnAConsole, EndingPutsTheConsoleBack) {
  EXPECT_EQ(Finish(Start(L"stat z:\\btrvtest-no-such-folder\\missing.btr")), 1u);
  ExpectPutBack("a command that ends");
}

// Ctrl-C while replay waits for its trace (a pipe that this program holds
// and never writes): replay does not catch Ctrl-C, so the system ends it,
// and atexit's functions never run.
TEST_F(BtrvutilOnAConsole, CtrlCPutsTheConsoleBack) {
  const std::wstring pipe_name = L"\\\\.\\pipe\\btrvtest-console-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  const PROCESS_INFORMATION process = Start(L"replay " + pipe_name + L" --via \"" + OnDriveZ(WBTRV32_DLL) + L"\"");
  // Once replay has opened its trace it has set the console up.
  OVERLAPPED connect{};
  connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ConnectNamedPipe(pipe, &connect) && GetLastError() == ERROR_IO_PENDING) {
    const HANDLE either[] = {connect.hEvent, process.hProcess};
    EXPECT_EQ(WaitForMultipleObjects(2, either, FALSE, Patience()), WAIT_OBJECT_0) << "replay never opened its trace";
  }
  const ConsoleState during = State();
  EXPECT_EQ(during.output_code_page, UINT{CP_UTF8}) << "while btrvutil runs";
  EXPECT_NE(during.screen_mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u) << "while btrvutil runs";

  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  // The system's handler ends it (STATUS_CONTROL_C_EXIT on Windows, 0 under
  // Wine): the pipe never ends, so nothing else would.
  Finish(process);
  ExpectPutBack("Ctrl-C");
  CloseHandle(connect.hEvent);
  CloseHandle(pipe);
}

}  // namespace
