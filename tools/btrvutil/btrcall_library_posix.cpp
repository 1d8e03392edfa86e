#include <dlfcn.h>

#include "btrcall_library.h"

namespace btrvutil {
namespace {

// RTLD_LOCAL keeps the library's symbols out of the global scope, so a
// library loaded later cannot bind to them; RTLD_DEEPBIND makes the library
// bind its own references to its own definitions first, so a BTRCALL that
// calls BTRCALL stays inside it even when another BTRCALL (the recorder's, in
// front of the program) is in the global scope. AddressSanitizer refuses
// RTLD_DEEPBIND, so the sanitizer build goes without: there only libraries
// that do not call their own exports through the global scope (ours) can be
// loaded.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDeepBind = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kDeepBind = 0;
#else
constexpr int kDeepBind = RTLD_DEEPBIND;
#endif
#else
constexpr int kDeepBind = RTLD_DEEPBIND;
#endif

std::string LastError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

std::unique_ptr<BtrcallLibrary> BtrcallLibrary::Load(const std::string& path,
                                                     std::string* error) {
  // A name without a slash would be searched for on the loader's path:
  // make it name the file in the current directory instead.
  const std::string file =
      path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | kDeepBind);
  if (handle == nullptr) {
    *error = path + ": cannot load the library: " + LastError();
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(handle, "BTRCALL");
  if (symbol == nullptr) {
    *error = path + ": the library exports no BTRCALL: " + LastError();
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<BtrcallLibrary>(
      new BtrcallLibrary(handle, reinterpret_cast<BtrcallFunction>(symbol)));
}

BtrcallLibrary::~BtrcallLibrary() { dlclose(handle_); }

}  // namespace btrvutil
