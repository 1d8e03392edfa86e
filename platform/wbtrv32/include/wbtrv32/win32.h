// What the Windows code of the core and of btrvutil shares (Windows builds
// only; included from *_win32.cpp files and the Windows tests): names turned
// into a code page's bytes without a guess, and file system calls that fail
// on a drive without its disk instead of asking the user.
#ifndef WBTRV32_WIN32_H_
#define WBTRV32_WIN32_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace wbtrv32::win32 {

// How WideCharToMultiByte is asked to refuse a character that the code page
// cannot hold, instead of writing a near one ("é" as "e") or '?' in its
// place: WC_NO_BEST_FIT_CHARS, and the flag that tells whether the default
// character was used. UTF-8 holds every character and refuses both (the call
// fails with ERROR_INVALID_FLAGS or ERROR_INVALID_PARAMETER), also as the
// ANSI code page (Windows's "use Unicode UTF-8 for worldwide language
// support"): there WC_ERR_INVALID_CHARS refuses the one thing it cannot
// hold, a lone surrogate.
struct ExactConversion {
  DWORD flags;
  bool ask_if_default_used;
};

// The code page that `code_page` stands for: CP_ACP and CP_OEMCP are the
// system's ANSI and OEM code pages.
inline UINT ActualCodePage(UINT code_page) {
  switch (code_page) {
    case CP_ACP: return GetACP();
    case CP_OEMCP: return GetOEMCP();
    default: return code_page;
  }
}

inline ExactConversion ExactConversionTo(UINT code_page) {
  if (ActualCodePage(code_page) == CP_UTF8) return {WC_ERR_INVALID_CHARS, false};
  return {WC_NO_BEST_FIT_CHARS, true};
}

// `wide` in `code_page`, into *bytes; false (and *bytes empty) if the code
// page cannot hold one of its characters.
inline bool WideToCodePage(UINT code_page, std::wstring_view wide, std::string* bytes) {
  bytes->clear();
  if (wide.empty()) return true;
  const ExactConversion how = ExactConversionTo(code_page);
  BOOL used_default = FALSE;
  BOOL* ask = how.ask_if_default_used ? &used_default : nullptr;
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(code_page, how.flags, wide.data(), size, nullptr, 0, nullptr, ask);
  if (length <= 0 || used_default) return false;
  bytes->resize(static_cast<size_t>(length));
  if (WideCharToMultiByte(code_page, how.flags, wide.data(), size, bytes->data(), length, nullptr, ask) != length ||
      used_default) {
    bytes->clear();
    return false;
  }
  return true;
}

// While it lives, this thread's file system calls fail on a drive without
// its disk (an empty card reader or DVD drive, ERROR_NOT_READY) instead of
// showing the system's "There is no disk in the drive" box and waiting for
// the user. The thread's error mode only, and put back as it was: the
// process's belongs to the program that loaded the library.
class NoCriticalErrorBox {
 public:
  NoCriticalErrorBox() {
    if (!SetThreadErrorMode(GetThreadErrorMode() | SEM_FAILCRITICALERRORS, &previous_)) set_ = false;
  }
  ~NoCriticalErrorBox() {
    if (set_) SetThreadErrorMode(previous_, nullptr);
  }
  NoCriticalErrorBox(const NoCriticalErrorBox&) = delete;
  NoCriticalErrorBox& operator=(const NoCriticalErrorBox&) = delete;

 private:
  DWORD previous_ = 0;
  bool set_ = true;
};

}  // namespace wbtrv32::win32

#endif  // WBTRV32_WIN32_H_
