// A wbtrv32.dll made as a user's own record manager would be: BTRCALL
// implemented from the declaration in wbtrv32.h, exported through a
// module-definition file (btrcall_probe.def: BTRCALL@28, the __stdcall
// name, exported undecorated by --kill-at) with an import library made by
// dlltool. It keeps the arguments of the last call for RecordedCall(),
// writes the bitwise complement of *dataLength back (an out value), and
// returns the number of calls so far (1, 2, ... up to 30000, then 1 again).
#include "btrcall_probe.h"
#include "wbtrv32/wbtrv32.h"

namespace {
RecordedBtrcall last_call;
int16_t calls = 0;
}  // namespace

extern "C" int16_t WBTRV32_CALLCONV BTRCALL(uint16_t operation, void* positionBlock, void* dataBuffer,
                                            int32_t* dataLength, void* keyBuffer, uint8_t keyLength,
                                            int8_t keyNumber) {
  last_call = RecordedBtrcall{operation, positionBlock, dataBuffer,  dataLength, dataLength ? *dataLength : 0,
                              keyBuffer, keyLength,     keyNumber};
  if (dataLength != nullptr) *dataLength = ~*dataLength;
  calls = static_cast<int16_t>(calls % 30000 + 1);
  return calls;
}

extern "C" const RecordedBtrcall* RecordedCall(void) { return &last_call; }
