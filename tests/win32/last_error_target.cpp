// A BTRCALL library for the call recorder's test under Wine, loaded as its
// target: a call with a data length leaves the thread's last-error value
// set to that length, as a target's failed system call leaves its own; one
// without leaves the value alone. Every call answers status 0.
#include <windows.h>

#include "wbtrv32/wbtrv32.h"

extern "C" int16_t WBTRV32_CALLCONV BTRCALL(uint16_t, void*, void*, int32_t* dataLength, void*, uint8_t, int8_t) {
  if (dataLength != nullptr) SetLastError(static_cast<DWORD>(*dataLength));
  return 0;
}
