/*
 * Creates a uniquely named temporary file beside the target through the wide Win32 calls, wraps
 * its handle in a C stream for the writers, and later moves it over the target. Ownership passes
 * from handle to descriptor to stream, and each failure on the way releases whichever holds the
 * file at that point.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "pending_output.h"
#include "windows_text.h"

namespace btrvutil {

std::unique_ptr<PendingOutput> PendingOutput::Create(const std::string& path,
                                                     std::string* error) {
  std::wstring wide;
  if (!Utf8ToWide(path, &wide)) {
    *error = path + ": the name is not UTF-8 text";
    return nullptr;
  }
  // The colon counts as a separator so that a drive prefix stays in front: "C:a.txt" splits into
  // "C:" and "a.txt", not into a name that starts with a dot before the drive.
  const std::size_t separator = wide.find_last_of(L"\\/:");
  const std::wstring folder =
      separator == std::wstring::npos ? L"" : wide.substr(0, separator + 1);
  const std::wstring name =
      separator == std::wstring::npos ? wide : wide.substr(separator + 1);
  // Names differ by process and by attempt; CREATE_NEW settles a clash.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring temporary = folder + L"." + name + L".partial-" +
                                   std::to_wstring(GetCurrentProcessId()) +
                                   L"-" + std::to_wstring(attempt);
    const HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      // Only a name clash is worth another number; other errors end the attempt at once.
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      *error =
          path + ": cannot create a file beside it: " + SystemMessage(code);
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file),
                                   _O_WRONLY | _O_BINARY);
    std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (stream == nullptr) {
      *error = path + ": " + std::strerror(errno);
      // Once _open_osfhandle succeeds the descriptor owns the handle, so closing both would close
      // the handle twice.
      if (fd >= 0) {
        _close(fd);
      } else {
        CloseHandle(file);
      }
      // Comes after the close, because the file was opened with no sharing and cannot be deleted
      // while open.
      DeleteFileW(temporary.c_str());
      return nullptr;
    }
    return std::unique_ptr<PendingOutput>(
        new PendingOutput(path, WideToUtf8(temporary), stream));
  }
  *error = path + ": no free temporary name beside it";
  return nullptr;
}

void PendingOutput::RemoveTemporary(const std::string& temporary) {
  std::wstring wide;
  if (Utf8ToWide(temporary, &wide)) DeleteFileW(wide.c_str());
}

bool PendingOutput::MoveIntoPlace(const std::string& temporary,
                                  const std::string& path, std::string* error) {
  std::wstring from, to;
  Utf8ToWide(temporary, &from);
  Utf8ToWide(path, &to);
  // Needs the stream closed already, for the same lack of sharing; Commit sees to that.
  if (!MoveFileExW(from.c_str(), to.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = path + ": cannot replace it: " + SystemMessage(GetLastError());
    return false;
  }
  return true;
}

}  // namespace btrvutil
