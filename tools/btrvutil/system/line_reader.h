// A text file read line by line, for the TSV reader and the trace reader.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_LINE_READER_H_
#define BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_LINE_READER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "system/env.h"

namespace btrvutil {

class LineReader {
 public:
  // Reads `file`; a line of more than `max_length` bytes (its LF not
  // counted) is an error.
  LineReader(std::unique_ptr<ReadableFile> file, std::size_t max_length);

  // The next line, without its LF, in *line (valid until the next call).
  // False at the end of the file with *error empty, or on a read error or
  // a line too long with *error saying which ("read error: Is a directory",
  // "longer than N bytes").
  bool Next(std::string_view* line, std::string* error);

  // Whether an LF ended the line last read (the last line may lack one).
  bool ended_by_lf() const { return ended_by_lf_; }
  // Lines read so far: the number of the line last read, from 1.
  std::uint64_t line_number() const { return line_number_; }
  // Bytes read so far, for progress.
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  std::unique_ptr<ReadableFile> file_;
  std::size_t max_length_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;  // the unread bytes are buffer_[start_, end_)
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool ended_by_lf_ = false;
  std::uint64_t line_number_ = 0;
  std::uint64_t bytes_read_ = 0;
};

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_SYSTEM_LINE_READER_H_
