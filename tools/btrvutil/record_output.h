// Writers that print records for a dump: raw bytes (`fixed`), text lines
// with one column per field (`tsv`), or a hex listing (`hex`).
#ifndef BTRVTEST_TOOLS_BTRVUTIL_RECORD_OUTPUT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_RECORD_OUTPUT_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "record_input.h"

namespace btrvutil {

// Writes records to a stream it does not own. Write() returns false with
// *error naming the record (1-based, in the order written) on a record that
// the format cannot express, or on a write error.
class RecordWriter {
 public:
  virtual ~RecordWriter();
  virtual bool Write(std::string_view record, std::string* error) = 0;
  // Flushes the stream; false with *error on a write error.
  bool Finish(std::string* error);

 protected:
  explicit RecordWriter(std::FILE* out) : out_(out) {}
  bool Put(std::string_view bytes, std::string* error);
  std::FILE* out_;
};

// The records' bytes, one after another: what a `fixed` load reads back.
std::unique_ptr<RecordWriter> NewFixedWriter(std::FILE* out);

// One line per record, one tab-separated column per field: the field's bytes
// with trailing spaces removed, converted from code page 932 to UTF-8 (or
// written as they are, with Encoding::kCp932). A field that is not code page
// 932 text, or that holds a tab, CR or LF, cannot be written this way and is
// an error naming record and column. With fields that cover the record's text
// and values without trailing spaces, a `tsv` load reads this back to the
// same records.
std::unique_ptr<RecordWriter> NewTsvWriter(std::FILE* out,
                                           std::vector<Span> fields,
                                           Encoding encoding);

// For each record a heading line "record N" and then 16 bytes a line: the
// offset, the bytes in hex and the printable ASCII ones.
std::unique_ptr<RecordWriter> NewHexWriter(std::FILE* out);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_RECORD_OUTPUT_H_
