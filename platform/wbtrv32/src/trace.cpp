#include "trace.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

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
    const char* value = std::getenv("WBTRV32_TRACE");
    trace_path = value != nullptr ? value : "";
    loaded = true;
  }
  if (trace_path.empty()) return;
  timeval now;
  gettimeofday(&now, nullptr);
  tm utc;
  gmtime_r(&now.tv_sec, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  char text[160];
  int length = std::snprintf(text, sizeof text,
                             "%s.%06ldZ op=%u key=%d dataLength=%ld->%ld keyLength=%u status=%d\n", stamp,
                             static_cast<long>(now.tv_usec), line.operation, line.key_number,
                             static_cast<long>(line.data_length_in), static_cast<long>(line.data_length_out),
                             line.key_length, line.status);
  if (length <= 0) return;
  int fd = open(trace_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return;
  // One write per line, so that lines of several processes do not mix.
  ssize_t written = write(fd, text, static_cast<size_t>(length));
  (void)written;
  close(fd);
}

}  // namespace wbtrv32::internal
