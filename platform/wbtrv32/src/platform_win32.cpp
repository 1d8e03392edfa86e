#include <windows.h>

#include <sqlite3.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"
#include "wbtrv32/drive_path.h"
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

bool FromWide(std::wstring_view wide, std::string* path) { return win32::WideToCodePage(path_code_page, wide, path); }

// Text for a message in the encoding of the paths (a character that the
// ANSI code page lacks becomes its default character: it is only read).
std::string MessageText(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(path_code_page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(path_code_page, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

// SQLite's Windows VFS opens a file sharing its reading and writing but not
// its deletion, so that no program could replace it by name while it is open.
// The VFS takes its system calls from a table that a program may change
// (xSetSystemCall); this CreateFileW, put in the table, shares deletion too,
// and opens with the critical-error box off.
HANDLE WINAPI CreateFileSharingDeletion(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                        DWORD disposition, DWORD flags, HANDLE template_file) {
  win32::NoCriticalErrorBox no_box;
  // Share nothing stays nothing (an exclusive open).
  if (share != 0) share |= FILE_SHARE_DELETE;
  return CreateFileW(name, access, share, security, disposition, flags, template_file);
}

// How long a move waits, in all about two seconds, for a program that holds
// the file a moment (a virus scanner, the search indexer) to let it go.
constexpr DWORD kMoveRetryDelays[] = {10, 20, 50, 100, 200, 300, 500, 800};

// True if some program holds `path` open: an open that shares nothing is
// refused then.
bool HeldOpen(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

// FILE_RENAME_INFO as FileRenameInfoEx reads it, with its flags.
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;  // in bytes
  WCHAR file_name[1];
};
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
// FileRenameInfoEx, which the headers name only for Windows 10 1607 and later.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames `temp` over `target` as POSIX systems do: the name goes to the
// new file at once while programs that opened the old one (sharing its
// deletion, as our readers do) go on reading it. NTFS on Windows 10 and
// later; elsewhere (FAT, a network share, an older system, Wine) the call
// is refused as unsupported: then false with *supported false.
bool RenameOverOpenFile(const std::wstring& temp, const std::wstring& target, DWORD* error, bool* supported) {
  *supported = true;
  std::vector<wchar_t> full(MAX_PATH);
  DWORD n;
  while ((n = GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr)) >= full.size()) {
    full.resize(n);
  }
  if (n == 0) {
    *error = GetLastError();
    return false;
  }
  const HANDLE file = CreateFileW(temp.c_str(), DELETE | SYNCHRONIZE | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  HandleCloser closer{file};
  const size_t name_bytes = n * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(RenameInfoEx, file_name) + name_bytes + sizeof(wchar_t));
  RenameInfoEx info{kRenameReplaceIfExists | kRenamePosixSemantics, nullptr, static_cast<DWORD>(name_bytes), {0}};
  std::memcpy(buffer.data(), &info, offsetof(RenameInfoEx, file_name));
  std::memcpy(buffer.data() + offsetof(RenameInfoEx, file_name), full.data(), name_bytes);
  if (!SetFileInformationByHandle(file, kFileRenameInfoEx, buffer.data(), static_cast<DWORD>(buffer.size()))) {
    *error = GetLastError();
    *supported = *error != ERROR_INVALID_PARAMETER && *error != ERROR_INVALID_FUNCTION &&
                 *error != ERROR_NOT_SUPPORTED && *error != ERROR_CALL_NOT_IMPLEMENTED;
    return false;
  }
  // As MOVEFILE_WRITE_THROUGH: on the disk before this returns.
  if (!FlushFileBuffers(file)) {
    *error = GetLastError();
    return false;
  }
  return true;
}

// Moves `temp` to `target` (replacing a file there when `replace` is true)
// and makes the move durable; `name` is the target as the caller gave it.
// A file that programs hold open is replaced under them where the system
// can (RenameOverOpenFile); where it cannot, or the move meets a program
// that holds a file a moment, the move is tried again for a while, and then
// refused with the holder named as far as we know it.
Status MoveIntoPlace(const std::wstring& temp, const std::wstring& target, bool replace, const std::string& name) {
  for (size_t attempt = 0;; ++attempt) {
    DWORD error = ERROR_SUCCESS;
    bool supported = false;
    if (replace && RenameOverOpenFile(temp, target, &error, &supported)) return Status::OK();
    if (!replace || !supported) {
      // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing target.
      const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
      if (MoveFileExW(temp.c_str(), target.c_str(), flags)) return Status::OK();
      error = GetLastError();
    }
    // A file held open answers "access denied" to a move over it.
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                      (error == ERROR_ACCESS_DENIED && replace && HeldOpen(target));
    if (!held) return FromWindowsError(error, name);
    if (attempt == std::size(kMoveRetryDelays)) {
      if (replace && HeldOpen(target)) {
        return Status::Busy(name +
                            " is open in another program (btrvtest after OPEN, a dump, a check); close it and "
                            "load again");
      }
      return FromWindowsError(error, name);
    }
    Sleep(kMoveRetryDelays[attempt]);
  }
}

}  // namespace

void PrepareSqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);  // "win32", the default
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr) return;
    // Without it a load over an open file is refused (PutInPlace says so).
    vfs->xSetSystemCall(vfs, "CreateFileW", reinterpret_cast<sqlite3_syscall_ptr>(&CreateFileSharingDeletion));
  });
}

// The one place where a Windows error code becomes a kind of failure.
Status FromWindowsError(unsigned long error, const std::string& what) {
  // The system's words come as UTF-16 and go into the message in the
  // encoding of the paths beside them (UTF-8 in btrvutil), never in the ANSI
  // code page that FormatMessageA would give.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view words(text, text != nullptr ? length : 0);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) {
    words.remove_suffix(1);
  }
  const std::string encoded = MessageText(words);
  LocalFree(text);
  std::string msg = what + ": Windows error " + std::to_string(error);
  if (!encoded.empty()) msg += " (" + encoded + ")";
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
  // The first look at a data file's drive: an empty one answers 202.
  win32::NoCriticalErrorBox no_box;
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
  win32::NoCriticalErrorBox no_box;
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
  return MoveIntoPlace(wide_temp, wide_target, replace, target);
}

void RemoveFile(const std::string& path) {
  std::wstring wide;
  if (WidePath(path, &wide)) DeleteFileW(wide.c_str());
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
  const uint64_t ticks = uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;  // 100 ns units
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%06luZ", utc.wYear, utc.wMonth, utc.wDay,
                utc.wHour, utc.wMinute, utc.wSecond, static_cast<unsigned long>(ticks / 10 % 1000000));
  return text;
}

}  // namespace wbtrv32::internal
