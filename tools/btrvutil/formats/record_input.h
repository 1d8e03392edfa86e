// Readers that turn an input file into fixed-length records for a load:
// raw records of the file's length (`fixed`), or text lines whose columns
// are placed at given byte ranges (`tsv`).
#ifndef BTRVTEST_TOOLS_BTRVUTIL_FORMATS_RECORD_INPUT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_FORMATS_RECORD_INPUT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/cp932.h"
#include "system/env.h"

namespace btrvutil {

// A byte range of a record: a TSV column's place, or a key's.
struct Span {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// Parses "OFFSET:LENGTH" (decimal, LENGTH at least 1). With allow_dup, also
// "OFFSET:LENGTH:dup", which sets *dup. Returns false with *error set on
// anything else.
bool ParseSpan(std::string_view text, bool allow_dup, Span* span, bool* dup,
               std::string* error);

// Checks that the fields lie inside a record of record_length bytes and do
// not overlap one another.
bool CheckFields(const std::vector<Span>& fields, std::uint32_t record_length,
                 std::string* error);

enum class Encoding { kUtf8, kCp932 };

// One input file read record by record. Next() returns true with the next
// record in *record, or false: at the end of the input with *error empty,
// on a fault with *error naming the line (or record number) and column.
class RecordReader {
 public:
  virtual ~RecordReader();
  virtual bool Next(std::string* record, std::string* error) = 0;
  // Bytes of the input consumed so far, for progress.
  virtual std::uint64_t bytes_read() const = 0;
};

// Opens path for reading; nullptr with *error set if it cannot be opened.
std::unique_ptr<RecordReader> OpenFixedReader(Env* env, const std::string& path,
                                              std::uint32_t record_length,
                                              std::string* error);

// TSV: one record a line (LF or CR LF ends a line; the last line may lack
// it; a line of more than 16 MiB is refused), columns
// separated by tabs, exactly one column per field. Each value is converted to
// code page 932 (or, with Encoding::kCp932, taken as code page 932 bytes and
// checked) and placed at its field, padded with spaces; bytes outside every
// field are spaces.
std::unique_ptr<RecordReader> OpenTsvReader(Env* env, const std::string& path,
                                            std::uint32_t record_length,
                                            std::vector<Span> fields,
                                            Encoding encoding,
                                            std::string* error);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_FORMATS_RECORD_INPUT_H_
