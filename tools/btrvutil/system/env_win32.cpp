// The system calls under Env on Windows (os.h): the wide Win32 API, UTF-8
// outside it.
#define _CRT_RAND_S
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "system/os.h"
#include "wbtrv32/win32.h"

namespace btrvutil::os {

const char kPathSeparators[] = "\\/:";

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

// "Windows error 126 (The specified module could not be found)": the code
// and the system's message for it, on one line.
std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message =
      length > 0 ? WideToUtf8(std::wstring_view(text, length)) : std::string();
  LocalFree(text);
  for (char& c : message) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!message.empty() && (message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return "Windows error " + std::to_string(error) +
         (message.empty() ? "" : " (" + message + ")");
}

std::string LastError() { return SystemMessage(GetLastError()); }

// A name as the wide API takes it; false with *error if it is not UTF-8.
bool Wide(const std::string& path, std::wstring* wide, std::string* error) {
  if (Utf8ToWide(path, wide) && !wide->empty()) return true;
  *error = wide->empty() && path.empty() ? SystemMessage(ERROR_INVALID_NAME)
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

HANDLE AsHandle(Handle file) { return reinterpret_cast<HANDLE>(file); }

// Sets *file to `handle`; false with the last error if it is invalid.
bool Opened(HANDLE handle, Handle* file, std::string* error) {
  *file = reinterpret_cast<Handle>(handle);
  return Check(handle != INVALID_HANDLE_VALUE, error);
}

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// At most this much in one ReadFile or WriteFile.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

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

std::atomic<bool> interrupted{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: interrupted = true; return TRUE;
    case CTRL_CLOSE_EVENT:
      // The system ends the process once this returns: give the command a
      // moment to finish cleanly first (the system allows about five
      // seconds).
      interrupted = true;
      Sleep(4000);
      return TRUE;
    default: return FALSE;
  }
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

bool Stat(const std::string& path, FileInfo* info, std::string* error) {
  *info = FileInfo();
  std::wstring wide;
  if (!Wide(path, &wide, error)) return false;
  // Opened for no access at all: any file, also one another program holds,
  // and a folder (backup semantics).
  const HANDLE file =
      CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_INVALID_NAME || Check(false, error);
  }
  BY_HANDLE_FILE_INFORMATION data;
  const bool known = Check(GetFileInformationByHandle(file, &data), error);
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  if (!known) return false;
  info->kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? FileKind::kDirectory
               : type == FILE_TYPE_DISK ? FileKind::kRegular
                                        : FileKind::kOther;
  if (info->kind == FileKind::kRegular)
    info->size = std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  info->identity.volume = data.dwVolumeSerialNumber;
  info->identity.file =
      std::uint64_t{data.nFileIndexHigh} << 32 | data.nFileIndexLow;
  return true;
}

bool OpenForReading(const std::string& path, Handle* file, std::string* error) {
  std::wstring wide;
  if (!Wide(path, &wide, error)) return false;
  if (Opened(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
             file, error)) {
    return true;
  }
  // A folder cannot be opened this way: say so as POSIX does, not in the
  // words of "access denied".
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = "Is a directory";
  }
  return false;
}

bool CreateNew(const std::string& path, Handle* file, bool* exists,
               std::string* error) {
  std::wstring wide;
  *exists = false;
  if (!Wide(path, &wide, error)) return false;
  if (Opened(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr),
             file, error)) {
    return true;
  }
  *exists = GetLastError() == ERROR_FILE_EXISTS ||
            GetLastError() == ERROR_ALREADY_EXISTS;
  return false;
}

// A file's permissions on Windows are its access control list: the
// replaced file's goes to the new one.
bool CopyPermissions(const std::string& from, const std::string& to, Handle,
                     std::string* error) {
  std::wstring wide_from, wide_to;
  if (!Wide(from, &wide_from, error) || !Wide(to, &wide_to, error))
    return false;
  const SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetFileSecurityW(wide_from.c_str(), which, nullptr, 0, &needed);
  std::vector<unsigned char> descriptor(needed);
  return Check(needed > 0 &&
                   GetFileSecurityW(wide_from.c_str(), which,
                                    descriptor.data(), needed, &needed) &&
                   SetFileSecurityW(wide_to.c_str(), which, descriptor.data()),
               error);
}

bool OpenForAppending(const std::string& path, Handle* file,
                      std::string* error) {
  std::wstring wide;
  // FILE_APPEND_DATA alone: every write goes to the end of the file, in one
  // piece, whoever else appends to it.
  return Wide(path, &wide, error) &&
         Opened(CreateFileW(wide.c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                file, error);
}

bool Read(Handle file, char* buffer, std::size_t size, std::size_t* done,
          std::string* error) {
  DWORD n = 0;
  const bool ok = Check(
      ReadFile(AsHandle(file), buffer,
               static_cast<DWORD>(std::min(size, kMaxTransfer)), &n, nullptr),
      error);
  *done = n;
  return ok;
}

bool Write(Handle file, const char* bytes, std::size_t size, std::size_t* done,
           std::string* error) {
  DWORD n = 0;
  SetLastError(ERROR_DISK_FULL);  // what a write that takes nothing means
  const BOOL ok =
      WriteFile(AsHandle(file), bytes,
                static_cast<DWORD>(std::min(size, kMaxTransfer)), &n, nullptr);
  *done = n;
  return Check(ok && (n > 0 || size == 0), error);
}

bool Sync(Handle file, std::string* error) {
  return Check(FlushFileBuffers(AsHandle(file)), error);
}

bool Close(Handle file, std::string* error) {
  return Check(CloseHandle(AsHandle(file)), error);
}

bool Remove(const std::string& path, std::string* error) {
  std::wstring wide;
  return Wide(path, &wide, error) && Check(DeleteFileW(wide.c_str()), error);
}

bool Rename(const std::string& from, const std::string& to,
            std::string* error) {
  std::wstring wide_from, wide_to;
  return Wide(from, &wide_from, error) && Wide(to, &wide_to, error) &&
         Check(MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH),
               error);
}

// Rename's move was written through: the folder's entry is on the disk.
bool SyncFolder(const std::string&, std::string*) { return true; }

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

void CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool Interrupted() { return interrupted; }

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

std::uint64_t RandomNumber() {
  // rand_s takes its bits from the system's generator (RtlGenRandom).
  unsigned int high = 0, low = 0;
  rand_s(&high);
  rand_s(&low);
  return std::uint64_t{high} << 32 | low;
}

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
