#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "pending_output.h"

namespace btrvutil {
namespace {

bool ToWide(const std::string& text, std::wstring* wide) {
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

std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                         static_cast<int>(wide.size()), nullptr,
                                         0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      text.data(), length, nullptr, nullptr);
  return text;
}

std::string SystemMessage(DWORD error) {
  char text[256] = "";
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                     text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ')) {
    text[--length] = '\0';
  }
  return "Windows error " + std::to_string(error) +
         (length > 0 ? std::string(" (") + text + ")" : "");
}

}  // namespace

std::unique_ptr<PendingOutput> PendingOutput::Create(const std::string& path,
                                                     std::string* error) {
  std::wstring wide;
  if (!ToWide(path, &wide)) {
    *error = path + ": the name is not UTF-8 text";
    return nullptr;
  }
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
      if (fd >= 0) {
        _close(fd);
      } else {
        CloseHandle(file);
      }
      DeleteFileW(temporary.c_str());
      return nullptr;
    }
    return std::unique_ptr<PendingOutput>(
        new PendingOutput(path, ToUtf8(temporary), stream));
  }
  *error = path + ": no free temporary name beside it";
  return nullptr;
}

PendingOutput::~PendingOutput() {
  if (stream_ != nullptr) std::fclose(stream_);
  std::wstring wide;
  if (!committed_ && ToWide(temporary_, &wide)) DeleteFileW(wide.c_str());
}

bool PendingOutput::Commit(std::string* error) {
  const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const int flush_errno = errno;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!written || !closed) {
    *error = path_ +
             ": write error: " + std::strerror(written ? errno : flush_errno);
    return false;
  }
  std::wstring from, to;
  ToWide(temporary_, &from);
  ToWide(path_, &to);
  if (!MoveFileExW(from.c_str(), to.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = path_ + ": cannot replace it: " + SystemMessage(GetLastError());
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace btrvutil
