/*
 * Converts between the program's UTF-8 text and the wide strings of the Win32 calls, and sets up
 * the console. StartUp has to run before the rest: it selects the path encoding, makes stdout
 * binary, and records both the console's old code page and whether stderr accepts escape
 * sequences. The old code page is put back at normal exit or by a control handler.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>

#include "platform.h"
#include "windows_text.h"
#include "wbtrv32/drive_path.h"

namespace btrvutil {
namespace {

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// Zero means that StartUp changed nothing, so there is nothing to restore.
UINT original_output_code_page = 0;

void RestoreConsole() {
  if (original_output_code_page != 0)
    SetConsoleOutputCP(original_output_code_page);
}

// The console's code page goes back also when Ctrl-C ends the program.
BOOL WINAPI RestoreConsoleOnSignal(DWORD) {
  RestoreConsole();
  // FALSE passes the event on to the next handler, so the default one can still end the process.
  // Handlers run newest first: one registered later that returns TRUE keeps this one from running.
  return FALSE;
}

bool stderr_is_terminal = false;

}  // namespace

std::vector<std::string> StartUp(int argc, char** argv) {
  wbtrv32::SetPathEncoding(wbtrv32::PathEncoding::kUtf8);
  _setmode(_fileno(stdout), _O_BINARY);

  if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) {
    const UINT code_page = GetConsoleOutputCP();
    if (code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      // Saved only after the switch succeeded, so that the exit path never sets a code page that
      // was not replaced.
      original_output_code_page = code_page;
      std::atexit(RestoreConsole);
      SetConsoleCtrlHandler(RestoreConsoleOnSignal, TRUE);
    }
  }
  // The progress line redraws itself with the terminal's escape sequences.
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // Fails when stderr is redirected to a file or pipe, which leaves stderr_is_terminal false.
  if (GetConsoleMode(error, &mode)) {
    stderr_is_terminal =
        (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
        SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }

  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(WideToUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

bool ToLibraryPath(const std::string& name, std::string* bytes) {
  std::wstring wide;
  if (!Utf8ToWide(name, &wide)) return false;
  bytes->clear();
  // WideCharToMultiByte treats a length of zero as an error, so an empty name is answered before
  // it.
  if (wide.empty()) return true;
  BOOL lossy = FALSE;
  // This first call only measures and checks. Without WC_NO_BEST_FIT_CHARS a character could
  // silently become a similar one and name a different file; with it, such a character sets
  // `lossy`.
  const int length = WideCharToMultiByte(
      CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
      nullptr, 0, nullptr, &lossy);
  if (length <= 0 || lossy) return false;
  bytes->resize(static_cast<std::size_t>(length));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                      static_cast<int>(wide.size()), bytes->data(), length,
                      nullptr, nullptr);
  return true;
}

bool StderrIsTerminal() {
  return stderr_is_terminal && _isatty(_fileno(stderr)) != 0;
}

std::string CheckExistingFile(const std::string& path) {
  std::wstring wide;
  const DWORD attributes = Utf8ToWide(path, &wide)
                               ? GetFileAttributesW(wide.c_str())
                               : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return "File does not exist: " + path;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return "File is actually a directory: " + path;
  return {};
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  std::wstring wide_path, wide_mode;
  if (!Utf8ToWide(path, &wide_path) || !Utf8ToWide(mode, &wide_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  return _wfopen(wide_path.c_str(), wide_mode.c_str());
}

std::int64_t ReadLine(char** line, std::size_t* capacity, std::FILE* file) {
  std::size_t length = 0;
  // Locking once for the whole line lets the loop use the cheaper unlocked read and keeps other
  // threads from taking bytes out of the middle.
  _lock_file(file);
  for (;;) {
    const int c = _getc_nolock(file);
    if (c == EOF) break;
    // Leaves room for this byte and the final '\0'. With a capacity of 128, the byte at index 126
    // still fits; the one at 127 makes the buffer grow to 256.
    if (length + 2 > *capacity) {
      const std::size_t grown = *capacity < 128 ? 128 : *capacity * 2;
      char* bigger = static_cast<char*>(std::realloc(*line, grown));
      // *line and *capacity are untouched here, so the caller still holds a valid buffer to free.
      if (bigger == nullptr) {
        _unlock_file(file);
        errno = ENOMEM;
        return -1;
      }
      *line = bigger;
      *capacity = grown;
    }
    (*line)[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  _unlock_file(file);
  // A last line without '\n' is still returned with its length; -1 comes only when no byte was
  // read.
  if (length == 0) return -1;
  (*line)[length] = '\0';
  return static_cast<std::int64_t>(length);
}

bool RegularFileSize(const std::string& path, std::uint64_t* size) {
  std::wstring wide;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Utf8ToWide(path, &wide) ||
      !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
    return false;
  if ((data.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return false;
  *size = std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  return true;
}

}  // namespace btrvutil
