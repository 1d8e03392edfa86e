// The C entry point: the only symbol the library exports.
#include "call.h"
#include "trace.h"
#include "wbtrv32/wbtrv32.h"

// The shared object exports what is visible (exports.map keeps it to
// BTRCALL); the DLL exports what wbtrv32.def lists.
#ifdef _WIN32
#define WBTRV32_EXPORT
#else
#define WBTRV32_EXPORT __attribute__((visibility("default")))
#endif

extern "C" WBTRV32_EXPORT int16_t WBTRV32_CALLCONV
BTRCALL(uint16_t operation, void* positionBlock, void* dataBuffer, int32_t* dataLength, void* keyBuffer,
        uint8_t keyLength, int8_t keyNumber) {
  int16_t status = WBTRV32_STATUS_INTERNAL;
  int32_t length_in = 0;
  try {
    if (dataLength != nullptr) length_in = *dataLength;
    status = wbtrv32::internal::RunCall(
                 {operation, positionBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber})
                 .Number();
  } catch (...) {
    status = WBTRV32_STATUS_INTERNAL;
  }
  try {
    wbtrv32::internal::Trace({operation, keyNumber, length_in, dataLength != nullptr ? *dataLength : 0,
                              keyLength, status});
  } catch (...) {
  }
  return status;
}
