// Writers that print records for a dump: raw bytes (`fixed`), text lines
// with one column per field (`tsv`), or a hex listing (`hex`).
#ifndef BTRVTEST_TOOLS_BTRVUTIL_FORMATS_RECORD_OUTPUT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_FORMATS_RECORD_OUTPUT_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/record_input.h"
#include "system/output.h"

namespace btrvutil {

// Writes records to an output it does not own. Write() returns false with
// *error naming the record (1-based, in the order written) on a record that
// the format cannot express, or with the output's error.
class RecordWriter {
 public:
  virtual ~RecordWriter();
  virtual bool Write(std::string_view record, std::string* error) = 0;
  // Flushes the output; false with *error on a write error.
  bool Finish(std::string* error);

 protected:
  explicit RecordWriter(Output* out) : out_(out) {}
  bool Put(std::string_view bytes, std::string* error) {
    return out_->Write(bytes, error);
  }
  Output* out_;
};

// The records' bytes, one after another: what a `fixed` load reads back.
std::unique_ptr<RecordWriter> NewFixedWriter(Output* out);

// One line per record, one tab-separated column per field: the field's bytes
// with trailing spaces removed, converted from code page 932 to UTF-8 (or
// written as they are, with Encoding::kCp932). A field that is not code page
// 932 text, or that holds a tab, CR or LF, cannot be written this way and is
// an error naming record and column. With fields that cover the record's text
// and values without trailing spaces, a `tsv` load reads this back to the
// same records.
std::unique_ptr<RecordWriter> NewTsvWriter(Output* out,
                                           std::vector<Span> fields,
                                           Encoding encoding);

// For each record a heading line "record N" and then 16 bytes a line: the
// offset, the bytes in hex and the printable ASCII ones.
std::unique_ptr<RecordWriter> NewHexWriter(Output* out);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_FORMATS_RECORD_OUTPUT_H_
