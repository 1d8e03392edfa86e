/*
 * Cuts a file into lines held in one sliding buffer. Next() first looks for an LF among the bytes
 * already read, and only when there is none moves the unfinished line to the front and reads more
 * behind it. The returned view points into that buffer, so the next call may overwrite or
 * reallocate what it shows.
 */
#include "system/line_reader.h"

#include <algorithm>
#include <cstring>

namespace btrvutil {
namespace {

constexpr std::size_t kReadSize = 1 << 16;

}  // namespace

LineReader::LineReader(std::unique_ptr<ReadableFile> file,
                       std::size_t max_length)
    : file_(std::move(file)), max_length_(max_length) {}

bool LineReader::Next(std::string_view* line, std::string* error) {
  error->clear();
  std::size_t searched = start_;
  for (;;) {
    const char* data = buffer_.data();
    const void* lf = searched < end_
                         ? std::memchr(data + searched, '\n', end_ - searched)
                         : nullptr;
    if (lf != nullptr) {
      const std::size_t at =
          static_cast<std::size_t>(static_cast<const char*>(lf) - data);
      if (at - start_ > max_length_) break;
      *line = std::string_view(data + start_, at - start_);
      // Counts bytes handed out as lines, not bytes read ahead: "ab" and its LF add 3.
      bytes_read_ += at + 1 - start_;
      start_ = at + 1;
      ended_by_lf_ = true;
      ++line_number_;
      return true;
    }
    // Stops an unfinished line as soon as it passes the limit, so the buffer never grows beyond
    // max_length_ + kReadSize bytes.
    if (end_ - start_ > max_length_) break;
    if (at_end_) {
      if (start_ == end_) return false;
      *line = std::string_view(data + start_, end_ - start_);
      bytes_read_ += end_ - start_;
      start_ = end_;
      ended_by_lf_ = false;
      ++line_number_;
      return true;
    }
    // Keep the line begun so far at the start of the buffer, and read on
    // after it.
    if (start_ > 0) {
      std::memmove(buffer_.data(), data + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    // The bytes before end_ hold no LF, so the next search starts at the new ones.
    searched = end_;
    if (buffer_.size() - end_ < kReadSize) buffer_.resize(end_ + kReadSize);
    std::size_t got = 0;
    const wbtrv32::Status s =
        file_->Read(buffer_.data() + end_, buffer_.size() - end_, &got);
    if (!s.ok()) {
      *error = "read error: " + s.message();
      return false;
    }
    end_ += got;
    // Only a read of zero bytes marks the end; a short read just leads to another.
    at_end_ = got == 0;
  }
  *error = "longer than " + std::to_string(max_length_) + " bytes";
  return false;
}

}  // namespace btrvutil
