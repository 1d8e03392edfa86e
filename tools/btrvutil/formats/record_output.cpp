/*
 * Writes records to an Output as raw bytes, as lines of tab-separated fields, or as a hex dump.
 * Write forms the output for one record and passes it to Put; after the last record the caller
 * calls Finish, which flushes the Output and returns its result. The text forms count records from
 * 1, for their messages or headings.
 */
#include "formats/record_output.h"

#include <cstdio>

namespace btrvutil {

namespace {

class FixedWriter : public RecordWriter {
 public:
  explicit FixedWriter(Output* out) : RecordWriter(out) {}
  bool Write(std::string_view record, std::string* error) override {
    return Put(record, error);
  }
};

class TsvWriter : public RecordWriter {
 public:
  TsvWriter(Output* out, std::vector<Span> fields, Encoding encoding)
      : RecordWriter(out), fields_(std::move(fields)), encoding_(encoding) {}

  bool Write(std::string_view record, std::string* error) override {
    ++records_;
    // The line is built whole before Put, so a record refused at a later column leaves no partial
    // line in the output.
    line_.clear();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const Span& field = fields_[i];
      if (field.offset + field.length > record.size()) {
        return Fail(i,
                    "field " + std::to_string(field.offset) + ":" +
                        std::to_string(field.length) +
                        " runs past the record length " +
                        std::to_string(record.size()),
                    error);
      }
      // Trailing spaces count as padding: a field of spaces becomes an empty column, and spaces
      // that ended the value itself are dropped too. A space cannot be the second byte of a
      // two-byte character, so no character is cut.
      std::string_view bytes = record.substr(field.offset, field.length);
      while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
      if (bytes.find_first_of("\t\r\n") != std::string_view::npos) {
        return Fail(i, "holds a tab or line break (dump it as hex)", error);
      }
      ConversionError bad;
      if (encoding_ == Encoding::kUtf8) {
        // bad.offset counts from the start of the field, so the field's offset is added: in field
        // 10:4, a fault at 2 is reported as byte 12, counted from 0.
        if (!cp932_.Decode(bytes, &text_, &bad)) {
          return Fail(i,
                      "byte " + std::to_string(field.offset + bad.offset) +
                          " of the record, " + bad.what + " (dump it as hex)",
                      error);
        }
      } else {
        if (!cp932_.IsValid(bytes, &bad)) {
          return Fail(i,
                      "byte " + std::to_string(field.offset + bad.offset) +
                          " of the record, " + bad.what + " (dump it as hex)",
                      error);
        }
        text_.assign(bytes);
      }
      if (i > 0) line_ += '\t';
      line_ += text_;
    }
    line_ += '\n';
    return Put(line_, error);
  }

 private:
  bool Fail(std::size_t column, const std::string& what, std::string* error) {
    *error = "record " + std::to_string(records_) + ", column " +
             std::to_string(column + 1) + ": " + what;
    return false;
  }

  std::vector<Span> fields_;
  Encoding encoding_;
  Cp932 cp932_;
  std::string line_;
  std::string text_;
  std::uint64_t records_ = 0;
};

class HexWriter : public RecordWriter {
 public:
  explicit HexWriter(Output* out) : RecordWriter(out) {}

  bool Write(std::string_view record, std::string* error) override {
    ++records_;
    text_ = "record " + std::to_string(records_) + "\n";
    // Wide enough for a row offset of 16 hex digits, the most a 64-bit size_t needs, with its
    // space and terminator.
    char buf[24];
    for (std::size_t row = 0; row < record.size(); row += 16) {
      std::snprintf(buf, sizeof buf, "%04zx ", row);
      text_ += buf;
      std::string ascii;
      // Runs over all 16 places even in a short last row, so that the text column stays aligned: a
      // 20-byte record has four bytes and twelve blanks in row 0010.
      for (std::size_t i = row; i < row + 16; ++i) {
        if (i == row + 8) text_ += ' ';
        if (i < record.size()) {
          const auto c = static_cast<unsigned char>(record[i]);
          std::snprintf(buf, sizeof buf, " %02x", c);
          text_ += buf;
          // Bytes outside printable ASCII show as dots, so each byte takes one place in the text
          // column.
          ascii += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
        } else {
          text_ += "   ";
        }
      }
      text_ += "  |" + ascii + "|\n";
    }
    return Put(text_, error);
  }

 private:
  std::string text_;
  std::uint64_t records_ = 0;
};

}  // namespace

RecordWriter::~RecordWriter() = default;

bool RecordWriter::Finish(std::string* error) { return out_->Flush(error); }

std::unique_ptr<RecordWriter> NewFixedWriter(Output* out) {
  return std::make_unique<FixedWriter>(out);
}

std::unique_ptr<RecordWriter> NewTsvWriter(Output* out,
                                           std::vector<Span> fields,
                                           Encoding encoding) {
  return std::make_unique<TsvWriter>(out, std::move(fields), encoding);
}

std::unique_ptr<RecordWriter> NewHexWriter(Output* out) {
  return std::make_unique<HexWriter>(out);
}

}  // namespace btrvutil
