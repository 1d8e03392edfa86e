#include "trace.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform.h"
#include "wbtrv32/wbtrv32.h"

namespace wbtrv32::internal {
namespace {

// Guards the three below; held only to read or set them, never across the
// file's open and write (which may wait: a full pipe, a slow disk), so that
// other threads' calls go on meanwhile and a fork finds it free but for a
// moment.
std::mutex trace_mutex;
bool loaded = false;
std::string trace_path;
// Set once the environment was read and names no trace file: most calls are
// reads with tracing off, and those take no lock.
std::atomic<bool> off{false};

// A fork waits for that moment to pass, so that the child finds the lock
// free. Set up when the library is loaded.
void LockForFork() { trace_mutex.lock(); }
void UnlockAfterFork() { trace_mutex.unlock(); }
struct ForkSafety {
  ForkSafety() { OnFork(&LockForFork, &UnlockAfterFork, &UnlockAfterFork); }
} fork_safety;

}  // namespace

void Trace(const TraceLine& line) {
  if (line.operation != WBTRV32_OP_OPEN && off.load(std::memory_order_acquire)) return;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(trace_mutex);
    if (!loaded || line.operation == WBTRV32_OP_OPEN) {
      trace_path = GetEnvironment("WBTRV32_TRACE");
      loaded = true;
      off.store(trace_path.empty(), std::memory_order_release);
    }
    path = trace_path;
  }
  if (path.empty()) return;
  const std::string stamp = UtcTimestamp();
  char text[160];
  int length = std::snprintf(text, sizeof text, "%s op=%u key=%d dataLength=%ld->%ld keyLength=%u status=%d\n",
                             stamp.c_str(), line.operation, line.key_number,
                             static_cast<long>(line.data_length_in), static_cast<long>(line.data_length_out),
                             line.key_length, line.status);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return;
  AppendToFile(path, std::string_view(text, static_cast<size_t>(length)));
}

}  // namespace wbtrv32::internal
