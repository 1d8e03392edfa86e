// WBTRV32_TRACE: one line per BTRCALL, appended to the file it names.
#ifndef WBTRV32_SRC_TRACE_H_
#define WBTRV32_SRC_TRACE_H_

#include <cstdint>

namespace wbtrv32::internal {

struct TraceLine {
  uint16_t operation;
  int8_t key_number;
  int32_t data_length_in;
  int32_t data_length_out;
  uint8_t key_length;
  int16_t status;
};

// Appends the line if tracing is on. The environment variable is read at the
// first call and again at every open, so a caller can switch tracing on or
// off between runs. Never fails: a trace that cannot be written is skipped.
void Trace(const TraceLine& line);

}  // namespace wbtrv32::internal

#endif  // WBTRV32_SRC_TRACE_H_
