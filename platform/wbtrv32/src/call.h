// The operations behind BTRCALL, with errors as values. btrcall.cpp is the
// thin C entry over this.
#ifndef WBTRV32_SRC_CALL_H_
#define WBTRV32_SRC_CALL_H_

#include <cstdint>

#include "wbtrv32/status.h"

namespace wbtrv32::internal {

struct CallArgs {
  uint16_t operation;
  void* position_block;
  void* data_buffer;
  int32_t* data_length;
  void* key_buffer;
  uint8_t key_length;
  int8_t key_number;
};

// Runs one operation on the process's handle table. Thread-safe.
Status RunCall(const CallArgs& args);

}  // namespace wbtrv32::internal

#endif  // WBTRV32_SRC_CALL_H_
