// A BTRCALL library loaded at run time by its path: ours, the user's own, or
// the call recorder. export, replay and the recorder call through it.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_BTRCALL_LIBRARY_H_
#define BTRVTEST_TOOLS_BTRVUTIL_BTRCALL_LIBRARY_H_

#include <cstdint>
#include <memory>
#include <string>

#include "wbtrv32/wbtrv32.h"

namespace btrvutil {

using BtrcallFunction = int16_t(WBTRV32_CALLCONV*)(uint16_t, void*, void*,
                                                   int32_t*, void*, uint8_t,
                                                   int8_t);

class BtrcallLibrary {
 public:
  // Loads the library at `path` (as given: not searched for) and finds its
  // BTRCALL. Returns null and sets *error to one line naming the path and the
  // system's reason when either fails.
  //
  // The library keeps its own symbols to itself: it is loaded beside another
  // library of the same file name (the recorder in front of its target), and
  // neither may bind to the other's BTRCALL.
  static std::unique_ptr<BtrcallLibrary> Load(const std::string& path,
                                              std::string* error);
  ~BtrcallLibrary();  // unloads it
  BtrcallLibrary(const BtrcallLibrary&) = delete;
  BtrcallLibrary& operator=(const BtrcallLibrary&) = delete;

  BtrcallFunction btrcall() const { return btrcall_; }

 private:
  BtrcallLibrary(void* handle, BtrcallFunction btrcall)
      : handle_(handle), btrcall_(btrcall) {}

  void* handle_;
  BtrcallFunction btrcall_;
};

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_BTRCALL_LIBRARY_H_
