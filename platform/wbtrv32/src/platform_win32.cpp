#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform.h"
#include "wbtrv32/drive_path.h"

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

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { CloseHandle(handle); }
};

// Converts text in code page `code_page` to UTF-16. False if it holds a byte
// sequence that the code page does not define.
bool ToWide(UINT code_page, std::string_view text, std::wstring* wide) {
  wide->clear();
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

// The wide form of a path handed to the core, and back.
bool WidePath(const std::string& path, std::wstring* wide) { return ToWide(path_code_page, path, wide); }

bool FromWide(std::wstring_view wide, std::string* path) {
  path->clear();
  if (wide.empty()) return true;
  BOOL lossy = FALSE;
  // WideCharToMultiByte refuses the lossy flag for UTF-8.
  BOOL* used_default = path_code_page == CP_UTF8 ? nullptr : &lossy;
  const DWORD flags = path_code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int length = WideCharToMultiByte(path_code_page, flags, wide.data(), static_cast<int>(wide.size()), nullptr,
                                         0, nullptr, used_default);
  if (length <= 0 || lossy) return false;
  path->resize(static_cast<size_t>(length));
  WideCharToMultiByte(path_code_page, flags, wide.data(), static_cast<int>(wide.size()), path->data(), length,
                      nullptr, nullptr);
  return true;
}

}  // namespace

// The one place where a Windows error code becomes a kind of failure.
Status FromWindowsError(unsigned long error, const std::string& what) {
  char text[256] = "";
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) {
    text[--length] = '\0';
  }
  std::string msg = what + ": Windows error " + std::to_string(error);
  if (length > 0) msg += std::string(" (") + text + ")";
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
  for (;;) {
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) return ToUtf8(std::wstring_view(value.data(), length));
    value.resize(length);
  }
}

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
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return FromWindowsError(error, path);
    *kind = PathKind::kMissing;
  } else {
    const DWORD special = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    *kind = (attributes & special) != 0 ? PathKind::kOther : PathKind::kRegularFile;
  }
  return Status::OK();
}

Status MakeTempFileBeside(const std::string& target, std::string* temp) {
  // Split as wide text: a trail byte of a double-byte character may be 0x5C.
  std::wstring wide_target;
  if (!WidePath(target, &wide_target)) return FromWindowsError(ERROR_NO_UNICODE_TRANSLATION, target);
  const size_t separator = wide_target.find_last_of(L"\\/:");
  const std::wstring prefix = separator == std::wstring::npos ? L"" : wide_target.substr(0, separator + 1);
  const std::wstring name = separator == std::wstring::npos ? wide_target : wide_target.substr(separator + 1);
  if (name.empty()) return Status::BadPath(target + ": no file name");
  // Names differ by process and by attempt; CREATE_NEW settles a clash.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t suffix[32];
    std::swprintf(suffix, 32, L"%lx%x", static_cast<unsigned long>(GetCurrentProcessId()),
                  counter++ ^ static_cast<unsigned>(GetTickCount()));
    const std::wstring candidate = prefix + L"." + name + L".load-" + suffix;
    const HANDLE file = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      if (!FromWide(candidate, temp)) {
        DeleteFileW(candidate.c_str());
        return FromWindowsError(ERROR_NO_UNICODE_TRANSLATION, target);
      }
      return Status::OK();
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return FromWindowsError(error, target);
  }
  return Status::IoError(target + ": no free temporary name");
}

Status FileMode(const std::string&, int* mode) {
  *mode = -1;
  return Status::OK();
}

Status SetModeAndSync(const std::string& path, int) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return FromWindowsError(ERROR_NO_UNICODE_TRANSLATION, path);
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FromWindowsError(GetLastError(), path);
  HandleCloser closer{file};
  if (!FlushFileBuffers(file)) return FromWindowsError(GetLastError(), path);
  return Status::OK();
}

Status PutInPlace(const std::string& temp, const std::string& target, bool replace) {
  std::wstring wide_temp, wide_target;
  if (!WidePath(temp, &wide_temp) || !WidePath(target, &wide_target)) {
    return FromWindowsError(ERROR_NO_UNICODE_TRANSLATION, target);
  }
  // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing target.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(wide_temp.c_str(), wide_target.c_str(), flags)) {
    return FromWindowsError(GetLastError(), target);
  }
  return Status::OK();
}

void RemoveFile(const std::string& path) {
  std::wstring wide;
  if (WidePath(path, &wide)) DeleteFileW(wide.c_str());
}

uint64_t PhysicalMemory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

void PreferLargePages(void*, size_t) {}

std::string UtcTimestamp() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  SYSTEMTIME utc;
  FileTimeToSystemTime(&now, &utc);
  const uint64_t ticks = uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;  // 100 ns units
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%06luZ", utc.wYear, utc.wMonth, utc.wDay,
                utc.wHour, utc.wMinute, utc.wSecond, static_cast<unsigned long>(ticks / 10 % 1000000));
  return text;
}

}  // namespace wbtrv32::internal
