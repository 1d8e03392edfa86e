/*
 * Turns a UTF-8 path into a loaded BTRCALL library: the path becomes UTF-16, then a full name,
 * then a module in which the export is looked up. Each step that fails sets *error and returns
 * null, and only a module that has the export gets an object, whose destructor unloads it.
 */
#include <windows.h>

#include "btrcall_library.h"
#include "windows_text.h"

namespace btrvutil {
std::unique_ptr<BtrcallLibrary> BtrcallLibrary::Load(const std::string& path,
                                                     std::string* error) {
  std::wstring wide;
  if (!Utf8ToWide(path, &wide)) {
    *error = path + ": cannot load the library: the name is not UTF-8 text";
    return nullptr;
  }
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
  // No object owns the module yet, so it is released here; the message comes first because
  // FreeLibrary may change the thread's last error.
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

// A pointer taken from btrcall() must not be called after this.
BtrcallLibrary::~BtrcallLibrary() {
  FreeLibrary(static_cast<HMODULE>(handle_));
}

}  // namespace btrvutil
