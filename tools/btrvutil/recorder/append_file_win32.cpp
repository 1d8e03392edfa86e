/*
 * Appends through a Win32 handle that is kept inside a C descriptor, since the class stores an
 * int. Append fetches the handle back and calls WriteFile itself, so the C library's own write
 * path is not involved.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <vector>

#include "append_file.h"
#include "windows_text.h"

namespace btrvutil {

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path,
                                             std::string* error) {
  std::wstring wide;
  // FILE_APPEND_DATA alone: every write goes to the end of the file, in one
  // piece, whoever else appends to it.
  const HANDLE file =
      !Utf8ToWide(path, &wide) || wide.empty()
          ? INVALID_HANDLE_VALUE
          : CreateFileW(wide.c_str(), FILE_APPEND_DATA,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = path + ": cannot open for appending: " +
             SystemMessage(GetLastError());
    return nullptr;
  }
  const int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
  // On success the descriptor owns the handle and _close releases both; on failure the handle is
  // still ours to close.
  if (fd < 0) {
    CloseHandle(file);
    *error = path + ": cannot open for appending";
    return nullptr;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() { _close(fd_); }

bool AppendFile::Append(std::string_view bytes) {
  // One WriteFile for the whole record, which the system appends whole.
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  while (!bytes.empty()) {
    DWORD written = 0;
    // A write that reports success but no bytes counts as failure, or the loop would never end.
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                   &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

std::uint64_t CurrentProcessId() { return GetCurrentProcessId(); }

std::string EnvironmentVariable(const char* name) {
  // Widens byte by byte, which is right for ASCII names; the + 1 takes the terminator along.
  std::vector<wchar_t> wide_name(
      name, name + std::char_traits<char>::length(name) + 1);
  std::vector<wchar_t> value(256);
  for (;;) {
    const DWORD length = GetEnvironmentVariableW(
        wide_name.data(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    // On success the length leaves out the terminator; if the buffer is too small, it is the size
    // needed with it. A value of 300 characters first gives 301, which is not below 256, so the
    // buffer grows to 301 and the next call returns 300.
    if (length < value.size()) return WideToUtf8(std::wstring_view(value.data(), length));
    value.resize(length);
  }
}

}  // namespace btrvutil
