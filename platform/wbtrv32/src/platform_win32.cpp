/*
 * Puts Windows system calls behind functions that take narrow strings and answer with Status
 * values or plain data. A path's bytes are widened through one process-wide code page and handed
 * to the W form of a call; a failing error code goes through FromWindowsError, which joins the
 * path with the words from SystemErrorText in that same code page. A program with UTF-8 paths has
 * to call SetPathEncoding before it hands in any. AppendToFile and GetEnvironment read their names
 * as UTF-8 whatever the setting.
 */
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"
#include "platform_win32.h"
#include "wbtrv32/drive_path.h"
#include "wbtrv32/env.h"
#include "wbtrv32/win32.h"

namespace wbtrv32 {
namespace {
UINT path_code_page = CP_ACP;
}  // namespace

void SetPathEncoding(PathEncoding encoding) {
  path_code_page = encoding == PathEncoding::kUtf8 ? CP_UTF8 : CP_ACP;
}

}  // namespace wbtrv32

namespace wbtrv32::internal {
namespace {

// Closes its handle without a test, so it is made only after the comparison with
// INVALID_HANDLE_VALUE. A copy would close the handle twice.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { CloseHandle(handle); }
};

}  // namespace

// Asks for the length first, then converts into a buffer of exactly that size.
// MB_ERR_INVALID_CHARS makes a malformed sequence fail; without it a path could silently turn into
// another name.
bool ToWide(UINT code_page, std::string_view text, std::wstring* wide) {
  wide->clear();
  // The system call answers 0 for an empty input, which the test below would take for a failure.
  if (text.empty()) return true;
  const int length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<size_t>(length));
  return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                             wide->data(), length) == length;
}

std::string ToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                      nullptr);
  return text;
}

bool WidePath(const std::string& path, std::wstring* wide) { return ToWide(path_code_page, path, wide); }

bool FromWide(std::wstring_view wide, std::string* path) { return win32::WideToCodePage(path_code_page, wide, path); }

namespace {

// Text for a message in the encoding of the paths (a character that the
// ANSI code page lacks becomes its default character: it is only read).
std::string MessageText(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // Unlike FromWide this may lose characters. The last two arguments must stay null: with them set
  // the call fails when the code page is UTF-8.
  const int length = WideCharToMultiByte(path_code_page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(path_code_page, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

}  // namespace

// The one place where a Windows error code becomes a kind of failure.
Status FromWindowsError(unsigned long error, const std::string& what) {
  const std::string words = SystemErrorText(error);
  const std::string msg = what.empty() ? words : what + ": " + words;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DEV_NOT_EXIST:
      return Status::NotFound(msg);
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return Status::NoPermission(msg);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Status::Busy(msg);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    // ReadFileStart and KindOfPath also pass this code in themselves when the path's bytes do not
    // convert.
    case ERROR_NO_UNICODE_TRANSLATION:
      return Status::BadPath(msg);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Status::FileExists(msg);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Status::Internal(msg);
    default:
      return Status::IoError(msg);
  }
}

Status ReadFileStart(const std::string& path, void* buffer, size_t size, size_t* got, uint64_t* file_size) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return FromWindowsError(ERROR_NO_UNICODE_TRANSLATION, path);
  // The first look at a data file's drive: an empty one answers 202.
  win32::NoCriticalErrorBox no_box;
  // Attributes come before the open because CreateFileW refuses a directory with access denied,
  // which would be reported as NoPermission instead of NotRegularFile.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FromWindowsError(GetLastError(), path);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Status::NotRegularFile(path);
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FromWindowsError(GetLastError(), path);
  HandleCloser closer{file};
  // A device (NUL, COM1, CON) or a pipe is refused before it is read from.
  if (GetFileType(file) != FILE_TYPE_DISK) return Status::NotRegularFile(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return FromWindowsError(GetLastError(), path);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Status::NotRegularFile(path);
  DWORD read = 0;
  // At the end of the file ReadFile succeeds with 0 bytes, so a short file is no error here; the
  // caller compares *got with `size`.
  if (!ReadFile(file, buffer, static_cast<DWORD>(size), &read, nullptr)) {
    return FromWindowsError(GetLastError(), path);
  }
  *got = read;
  *file_size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  return Status::OK();
}

std::string SqlitePathOf(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return path;  // ReadFileStart refused it already
  return ToUtf8(wide);
}

std::string GetEnvironment(const char* name) {
  std::wstring wide_name;
  if (!ToWide(CP_UTF8, name, &wide_name)) return {};
  std::vector<wchar_t> value(256);
  // A value that fits gives its length without the terminator, one that does not gives the size
  // needed with it. For 300 characters the first pass answers 301, the buffer grows to 301, and
  // the second answers 300. The value may grow between two calls, hence a loop.
  for (;;) {
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) return ToUtf8(std::wstring_view(value.data(), length));
    value.resize(length);
  }
}

// Creates the file if it is absent. A failed conversion, open or write drops the text, and the
// caller is not told.
void AppendToFile(const std::string& path, std::string_view text) {
  std::wstring wide;
  if (!ToWide(CP_UTF8, path, &wide)) return;
  // FILE_APPEND_DATA alone: every write goes to the end of the file, as one.
  const HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  HandleCloser closer{file};
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

Status KindOfPath(const std::string& path, PathKind* kind) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return FromWindowsError(ERROR_NO_UNICODE_TRANSLATION, path);
  win32::NoCriticalErrorBox no_box;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // Only a missing last component counts as kMissing; a missing directory on the way gives
    // ERROR_PATH_NOT_FOUND and is returned as an error.
    if (error != ERROR_FILE_NOT_FOUND) return FromWindowsError(error, path);
    *kind = PathKind::kMissing;
  } else {
    // The attributes are those of a symbolic link itself, not of its target, so a link to a
    // regular file is still kOther.
    const DWORD special = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    *kind = (attributes & special) != 0 ? PathKind::kOther : PathKind::kRegularFile;
  }
  return Status::OK();
}

uint64_t UsableMemory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

void OnFork(void (*)(), void (*)(), void (*)()) {}  // no fork on Windows

void PreferLargePages(void*, size_t) {}

std::string UtcTimestamp() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  SYSTEMTIME utc;
  FileTimeToSystemTime(&now, &utc);
  // SYSTEMTIME stops at milliseconds, so the fraction comes from the ticks: 1234567 ticks past a
  // second, divided by 10, print as .123456. Both use the same `now`, so the fraction fits its
  // second.
  const uint64_t ticks = uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;  // 100 ns units
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%06luZ", utc.wYear, utc.wMonth, utc.wDay,
                utc.wHour, utc.wMinute, utc.wSecond, static_cast<unsigned long>(ticks / 10 % 1000000));
  return text;
}

}  // namespace wbtrv32::internal

namespace wbtrv32 {

// The one place where a Windows error code becomes words: the system's own,
// which come as UTF-16 and go into the message in the encoding of the paths
// beside them (UTF-8 in btrvutil), never in the ANSI code page that
// FormatMessageA would give; on one line.
std::string SystemErrorText(unsigned long code) {
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address here,
  // hence the cast below and the LocalFree. It stays null when the call fails.
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0,
                     nullptr);
  std::wstring words(text != nullptr ? text : L"", text != nullptr ? length : 0);
  LocalFree(text);
  // Line ends become blanks before the trim, so that a text ending in a full stop and a line break
  // loses both in one pass.
  for (wchar_t& c : words) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  while (!words.empty() && (words.back() == L' ' || words.back() == L'.')) words.pop_back();
  const std::string encoded = internal::MessageText(words);
  return "Windows error " + std::to_string(code) + (encoded.empty() ? "" : " (" + encoded + ")");
}

}  // namespace wbtrv32
