// The system calls under btrvutil's Env on Windows (os.h): the wide Win32
// API, UTF-8 outside it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "system/os.h"
#include "wbtrv32/win32.h"

namespace btrvutil::os {

namespace {

// UTF-8 `text` into *wide; false (and *wide empty) if it is not UTF-8.
bool Utf8ToWide(std::string_view text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                          static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                      static_cast<int>(text.size()), wide->data(), length);
  return true;
}

std::string WideToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                         static_cast<int>(wide.size()), nullptr,
                                         0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      text.data(), length, nullptr, nullptr);
  return text;
}

std::string LastError() { return wbtrv32::SystemErrorText(GetLastError()); }

// A name as the wide API takes it; false with *error if it is not UTF-8.
bool Wide(const std::string& path, std::wstring* wide, std::string* error) {
  if (Utf8ToWide(path, wide) && !wide->empty()) return true;
  *error = wide->empty() && path.empty()
               ? wbtrv32::SystemErrorText(ERROR_INVALID_NAME)
                                         : "the name is not UTF-8 text";
  return false;
}

// True if the call succeeded; else false with the system's words for its
// last error in *error.
bool Check(bool succeeded, std::string* error) {
  if (!succeeded) *error = LastError();
  return succeeded;
}

// The full name of `path` (GetFullPathNameW: from the current folder, "."
// and ".." resolved); false with the system's words in *error.
bool FullPathName(const std::wstring& path, std::wstring* full,
                  std::string* error) {
  std::vector<wchar_t> buffer(MAX_PATH * 4);
  const DWORD n = GetFullPathNameW(
      path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  if (!Check(n > 0 && n < buffer.size(), error)) return false;
  full->assign(buffer.data(), n);
  return true;
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// What StartUp changed in the console, put back however btrvutil ends: the
// output code page (0: unchanged) and the mode of stderr's screen buffer
// (null: unchanged). The console outlives btrvutil: the shell that started
// it shows its own text with them afterwards.
UINT original_output_code_page = 0;
HANDLE changed_screen = nullptr;
DWORD original_screen_mode = 0;
bool stderr_is_terminal = false;

void RestoreConsole() {
  if (original_output_code_page != 0)
    SetConsoleOutputCP(original_output_code_page);
  if (changed_screen != nullptr)
    SetConsoleMode(changed_screen, original_screen_mode);
}

// Ctrl-C or Ctrl-Break in a command that does not catch them (dump, stat,
// replay) ends the process without running atexit's functions: put the
// console back first, then let the system end it.
BOOL WINAPI RestoreConsoleOnSignal(DWORD) {
  RestoreConsole();
  return FALSE;
}

}  // namespace

std::vector<std::string> StartUp(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  // A drive without its disk (an empty card reader) fails a call on it
  // instead of showing the system's box and waiting: this thread is
  // btrvutil's own, and the core does the same around its opens.
  SetThreadErrorMode(GetThreadErrorMode() | SEM_FAILCRITICALERRORS, nullptr);
  if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) {
    const UINT code_page = GetConsoleOutputCP();
    if (code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
      original_output_code_page = code_page;
  }
  // The progress line redraws itself with the terminal's escape sequences.
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode)) {
    stderr_is_terminal = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    if (!stderr_is_terminal &&
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      stderr_is_terminal = true;
      changed_screen = console;
      original_screen_mode = mode;
    }
  }
  if (original_output_code_page != 0 || changed_screen != nullptr) {
    std::atexit(RestoreConsole);
    SetConsoleCtrlHandler(RestoreConsoleOnSignal, TRUE);
  }

  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    // "/?" asks a Windows program for its help; btrvutil's is "-?" (a name
    // never holds '?').
    args.push_back(std::wcscmp(wide[i], L"/?") == 0 ? "-?"
                                                    : WideToUtf8(wide[i]));
  }
  LocalFree(wide);
  return args;
}

bool StderrIsTerminal() {
  return stderr_is_terminal && _isatty(_fileno(stderr)) != 0;
}

bool LoadBtrcall(const std::string& path, void** library,
                 BtrcallFunction* btrcall, std::string* error) {
  std::wstring wide;
  if (!Wide(path, &wide, error)) return false;
  // The full name: never searched for on the DLL search path, and the DLLs
  // that the library imports are looked for beside it first. Without one
  // the load fails (AbsolutePath would give back the name, which the
  // search path would then resolve).
  std::wstring full;
  if (!FullPathName(wide, &full, error)) return false;
  const HMODULE module =
      LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  *library = module;
  if (!Check(module != nullptr, error)) return false;
  const FARPROC symbol = GetProcAddress(module, "BTRCALL");
  *btrcall = reinterpret_cast<BtrcallFunction>(reinterpret_cast<void*>(symbol));
  Check(symbol != nullptr, error);
  return true;
}

void UnloadBtrcall(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}

bool ToLibraryPath(const std::string& name, std::string* bytes) {
  std::wstring wide;
  return Utf8ToWide(name, &wide) &&
         wbtrv32::win32::WideToCodePage(CP_ACP, wide, bytes);
}

LeadBytes LibraryPathLeadBytes() {
  LeadBytes lead;
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    if (IsDBCSLeadByte(static_cast<BYTE>(byte))) lead.set(byte);
  }
  return lead;
}

std::string ExecutablePath() {
  std::vector<wchar_t> name(MAX_PATH);
  DWORD n;
  while ((n = GetModuleFileNameW(nullptr, name.data(),
                                 static_cast<DWORD>(name.size()))) ==
         name.size()) {
    name.resize(name.size() * 2);
  }
  return WideToUtf8(std::wstring_view(name.data(), n));
}

std::string AbsolutePath(const std::string& path) {
  std::wstring wide, full;
  std::string ignored;
  return Wide(path, &wide, &ignored) && FullPathName(wide, &full, &ignored)
             ? WideToUtf8(full)
             : path;
}

// A Windows program loads the wbtrv32.dll beside it before any on PATH: no
// variable can put the recorder in front of it.
std::string LibrarySearchVariable() { return ""; }

std::string BtrcallLibraryName() { return "wbtrv32.dll"; }

bool RunChild(const std::vector<std::string>&,
              const std::map<std::string, std::string>&, int*,
              std::string* error) {
  // Only record starts a program, and record cannot put the recorder in
  // front of one here (LibrarySearchVariable).
  *error = "starting a program is not supported on Windows";
  return false;
}

std::uint64_t ProcessId() { return GetCurrentProcessId(); }

void AtFork(void (*)()) {}  // no fork on Windows

std::uint32_t ThreadLastError() { return GetLastError(); }

void SetThreadLastError(std::uint32_t error) { ::SetLastError(error); }

std::string GetVariable(const char* name) {
  std::wstring wide_name;
  Utf8ToWide(name, &wide_name);
  std::vector<wchar_t> value(256);
  DWORD length;
  while ((length = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                           static_cast<DWORD>(value.size()))) >=
         value.size()) {
    value.resize(length);
  }
  return WideToUtf8(std::wstring_view(value.data(), length));
}

}  // namespace btrvutil::os
