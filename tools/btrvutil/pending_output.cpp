/*
 * Finishes a pending file: Commit closes the stream before the move, and the destructor cleans up
 * after whatever Commit did not complete.
 */
#include "pending_output.h"

#include <cerrno>
#include <cstring>

namespace btrvutil {

PendingOutput::~PendingOutput() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!committed_) RemoveTemporary(temporary_);
}

bool PendingOutput::Commit(std::string* error) {
  const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const int flush_errno = errno;
  const bool closed = std::fclose(stream_) == 0;
  // Cleared even if fclose failed: the destructor must not close the stream twice.
  stream_ = nullptr;
  if (!written || !closed) {
    *error = path_ +
             ": write error: " + std::strerror(written ? errno : flush_errno);
    return false;
  }
  if (!MoveIntoPlace(temporary_, path_, error)) return false;
  committed_ = true;
  return true;
}

}  // namespace btrvutil
