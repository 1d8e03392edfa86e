#include <windows.h>

#include "btrcall_library.h"

namespace btrvutil {
namespace {

// The system's own text for a Windows error code, as UTF-8, on one line.
std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr,
                            0, nullptr, nullptr);
    message.resize(static_cast<std::size_t>(bytes > 0 ? bytes : 0));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length),
                        message.data(), bytes, nullptr, nullptr);
  }
  LocalFree(text);
  for (char& c : message) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!message.empty() && (message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return "Windows error " + std::to_string(error) +
         (message.empty() ? "" : " (" + message + ")");
}

}  // namespace

std::unique_ptr<BtrcallLibrary> BtrcallLibrary::Load(const std::string& path,
                                                     std::string* error) {
  // `path` is UTF-8.
  std::wstring wide;
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                          static_cast<int>(path.size()), nullptr, 0);
  if (length <= 0) {
    *error = path + ": cannot load the library: the name is not UTF-8 text";
    return nullptr;
  }
  wide.resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                      static_cast<int>(path.size()), wide.data(), length);
  // The full name: never searched for on the DLL search path, and the DLLs
  // that the library imports are looked for beside it first.
  wchar_t full[MAX_PATH * 4];
  const DWORD full_length =
      GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
  if (full_length == 0 || full_length >= MAX_PATH * 4) {
    *error =
        path + ": cannot load the library: " + SystemMessage(GetLastError());
    return nullptr;
  }
  const HMODULE module =
      LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    *error =
        path + ": cannot load the library: " + SystemMessage(GetLastError());
    return nullptr;
  }
  const FARPROC symbol = GetProcAddress(module, "BTRCALL");
  if (symbol == nullptr) {
    *error = path + ": the library exports no BTRCALL: " +
             SystemMessage(GetLastError());
    FreeLibrary(module);
    return nullptr;
  }
  return std::unique_ptr<BtrcallLibrary>(new BtrcallLibrary(
      module,
      reinterpret_cast<BtrcallFunction>(reinterpret_cast<void*>(symbol))));
}

BtrcallLibrary::~BtrcallLibrary() {
  FreeLibrary(static_cast<HMODULE>(handle_));
}

}  // namespace btrvutil
