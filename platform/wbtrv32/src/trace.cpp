#include "trace.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform.h"
#include "wbtrv32/wbtrv32.h"

namespace wbtrv32::internal {
namespace {

std::mutex trace_mutex;
bool loaded = false;
std::string trace_path;

}  // namespace

void Trace(const TraceLine& line) {
  std::lock_guard<std::mutex> lock(trace_mutex);
  if (!loaded || line.operation == WBTRV32_OP_OPEN) {
    trace_path = GetEnvironment("WBTRV32_TRACE");
    loaded = true;
  }
  if (trace_path.empty()) return;
  const std::string stamp = UtcTimestamp();
  char text[160];
  int length = std::snprintf(text, sizeof text, "%s op=%u key=%d dataLength=%ld->%ld keyLength=%u status=%d\n",
                             stamp.c_str(), line.operation, line.key_number,
                             static_cast<long>(line.data_length_in), static_cast<long>(line.data_length_out),
                             line.key_length, line.status);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return;
  AppendToFile(trace_path, std::string_view(text, static_cast<size_t>(length)));
}

}  // namespace wbtrv32::internal
