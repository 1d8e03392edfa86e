/*
 * Turns an input file into records of one fixed length, either by cutting raw bytes into equal
 * pieces or by laying the columns of a text line over a record of spaces. The open functions hand
 * the file they opened to a reader, which owns it from then on and is driven through Next until
 * that returns false. The field list has to pass CheckFields for the same record length before it
 * reaches the TSV reader, which copies values to their offsets without checking them against the
 * record.
 */
#include "formats/record_input.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "system/line_reader.h"

namespace btrvutil {

namespace {

// Succeeds when the whole text is one decimal number that fits 32 bits. from_chars stops at the
// first character that is no digit, so "12x" leaves ptr short of end and is refused, though *value
// may already hold 12.
bool ParseNumber(std::string_view text, std::uint32_t* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

// Large reads: the loader's input is often many megabytes.
constexpr std::size_t kReadSize = 1 << 20;

// A TSV line holds at most a record's worth of text: 65535 bytes of code
// page 932, three bytes of UTF-8 each at worst, and the tabs. A longer one
// is not a record's, and is refused before it fills the memory.
constexpr std::size_t kMaxTsvLine = 16 << 20;

std::unique_ptr<ReadableFile> OpenInput(Env* env, const std::string& path,
                                        std::string* error) {
  std::unique_ptr<ReadableFile> file;
  const wbtrv32::Status s = env->OpenForReading(path, &file);
  if (!s.ok()) {
    *error = "cannot open " + path + ": " + s.message();
    return nullptr;
  }
  return file;
}

// Cuts the stream into records of record_length_ bytes. The bytes read but not yet handed out lie
// in buffer_ from start_ up to end_, and a record may span two or more reads. With 100-byte
// records, a full first read of 1048576 bytes gives 10485 records and leaves 76 bytes, which begin
// the next one.
class FixedReader : public RecordReader {
 public:
  FixedReader(std::unique_ptr<ReadableFile> file, std::uint32_t record_length)
      : file_(std::move(file)),
        record_length_(record_length),
        buffer_(std::max<std::size_t>(kReadSize, record_length)) {}

  bool Next(std::string* record, std::string* error) override {
    error->clear();
    record->clear();
    while (record->size() < record_length_) {
      // The buffer is refilled from its start, so this must wait until all of its bytes have been
      // taken.
      if (start_ == end_) {
        std::size_t got = 0;
        const wbtrv32::Status s =
            file_->Read(buffer_.data(), buffer_.size(), &got);
        if (!s.ok()) {
          // The caller names the input, as it does a TSV line's fault.
          *error = "read error: " + s.message();
          return false;
        }
        start_ = 0;
        end_ = got;
        // Nothing read means the end of the input; the record may be partly filled by now, which
        // is sorted out after the loop.
        if (got == 0) break;
      }
      const std::size_t take =
          std::min(end_ - start_, record_length_ - record->size());
      record->append(buffer_.data() + start_, take);
      start_ += take;
    }
    bytes_read_ += record->size();
    if (record->size() == record_length_) {
      ++records_;
      return true;
    }
    // An input that ends between two records leaves the record empty and *error clear, which the
    // caller takes as the normal end. Leftover bytes are a fault, numbered one past the records
    // already delivered.
    if (!record->empty()) {
      *error = "record " + std::to_string(records_ + 1) +
               " is short: " + std::to_string(record->size()) + " of " +
               std::to_string(record_length_) +
               " bytes at the end of the input";
    }
    return false;
  }

  std::uint64_t bytes_read() const override { return bytes_read_; }

 private:
  std::unique_ptr<ReadableFile> file_;
  std::size_t record_length_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::uint64_t records_ = 0;
  std::uint64_t bytes_read_ = 0;
};

// 1-based character number of the UTF-8 character that starts at offset.
std::size_t CharacterNumber(std::string_view text, std::size_t offset) {
  // Counts the bytes before offset that start a character, leaving out continuation bytes (binary
  // 10xxxxxx). With a one-byte character and then a three-byte one, offset 4 passes two starts, so
  // the character there is number 3.
  std::size_t n = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  }
  return n;
}

class TsvReader : public RecordReader {
 public:
  TsvReader(std::unique_ptr<ReadableFile> file, std::uint32_t record_length,
            std::vector<Span> fields, Encoding encoding)
      : lines_(std::move(file), kMaxTsvLine),
        record_length_(record_length),
        fields_(std::move(fields)),
        encoding_(encoding) {}

  bool Next(std::string* record, std::string* error) override {
    std::string_view line;
    if (!lines_.Next(&line, error)) {
      // An empty *error is passed on as it is, because it tells the caller that the input has
      // ended; a prefix would turn the end into a fault.
      if (!error->empty()) {
        *error =
            "line " + std::to_string(lines_.line_number() + 1) + ": " + *error;
      }
      return false;
    }
    // CR LF, as Windows editors and spreadsheets end lines, ends a line as
    // LF does; a CR anywhere else is a value's.
    if (lines_.ended_by_lf() && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);

    // Place copies just the bytes a value has, so this fill is what pads short values, and it also
    // wipes the previous record.
    record->assign(record_length_, ' ');
    std::size_t column = 0;
    std::size_t start = 0;
    while (true) {
      const std::size_t tab = line.find('\t', start);
      const std::string_view value = line.substr(
          start,
          tab == std::string_view::npos ? std::string_view::npos : tab - start);
      // Surplus columns are counted but not placed, which keeps the index inside fields_ and lets
      // the message below give the line's full count.
      if (column < fields_.size() &&
          !Place(value, column, record->data(), error)) {
        return false;
      }
      ++column;
      // The test comes after the count, so a line without tabs is one column, even when empty, and
      // a line ending in a tab has a last, empty column.
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (column != fields_.size()) {
      *error = Where(0) + std::to_string(column) +
               (column == 1 ? " column" : " columns") + ", expected " +
               std::to_string(fields_.size());
      return false;
    }
    return true;
  }

  std::uint64_t bytes_read() const override { return lines_.bytes_read(); }

 private:
  // Columns are numbered from 1 here; 0 leaves the column out, for faults of the line as a whole.
  std::string Where(std::size_t column) const {
    std::string text = "line " + std::to_string(lines_.line_number());
    if (column > 0) text += ", column " + std::to_string(column);
    return text + ": ";
  }

  bool Place(std::string_view value, std::size_t column, char* record,
             std::string* error) {
    // Next has already taken off the CR of a CR LF line end, so one found here is inside the data.
    const std::size_t cr = value.find('\r');
    if (cr != std::string_view::npos) {
      *error = Where(column + 1) + "carriage return in the value";
      return false;
    }
    ConversionError bad;
    // UTF-8 is converted into bytes_, while code page 932 input is checked and then copied
    // straight from the line.
    const bool converted = encoding_ == Encoding::kUtf8
                               ? cp932_.Encode(value, &bytes_, &bad)
                               : cp932_.IsValid(value, &bad);
    if (!converted) {
      *error = Where(column + 1);
      if (encoding_ == Encoding::kUtf8) {
        *error += "character " +
                  std::to_string(CharacterNumber(value, bad.offset)) + ", ";
      } else {
        *error += "byte " + std::to_string(bad.offset + 1) + ", ";
      }
      *error += bad.what;
      return false;
    }
    const std::string_view bytes =
        encoding_ == Encoding::kUtf8 ? std::string_view(bytes_) : value;
    const Span& field = fields_[column];
    // The length that counts is the one after conversion: two kana of three UTF-8 bytes each
    // become four bytes, and fit a field of length 4.
    if (bytes.size() > field.length) {
      *error = Where(column + 1) + "value is " + std::to_string(bytes.size()) +
               " bytes in code page 932, its field " +
               std::to_string(field.offset) + ":" +
               std::to_string(field.length) + " holds " +
               std::to_string(field.length);
      return false;
    }
    std::memcpy(record + field.offset, bytes.data(), bytes.size());
    return true;
  }

  LineReader lines_;
  std::uint32_t record_length_;
  std::vector<Span> fields_;
  Encoding encoding_;
  Cp932 cp932_;
  std::string bytes_;
};

}  // namespace

RecordReader::~RecordReader() = default;

bool ParseSpan(std::string_view text, bool allow_dup, Span* span, bool* dup,
               std::string* error) {
  const std::string_view form =
      allow_dup ? "OFFSET:LENGTH or OFFSET:LENGTH:dup" : "OFFSET:LENGTH";
  const auto bad = [&] {
    *error = "\"" + std::string(text) + "\" is not " + std::string(form);
    return false;
  };
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return bad();
  std::string_view rest = text.substr(colon + 1);
  // In "10:4:dup" the first colon leaves "4:dup" as the rest, and the second one parts the length
  // 4 from the word.
  const std::size_t second = rest.find(':');
  bool is_dup = false;
  if (second != std::string_view::npos) {
    if (!allow_dup || rest.substr(second + 1) != "dup") return bad();
    is_dup = true;
    rest = rest.substr(0, second);
  }
  // Parsed into a local, so that *span keeps its old value when the text is refused after the
  // offset has been read.
  Span parsed;
  if (!ParseNumber(text.substr(0, colon), &parsed.offset) ||
      !ParseNumber(rest, &parsed.length) || parsed.length == 0) {
    return bad();
  }
  *span = parsed;
  if (dup != nullptr) *dup = is_dup;
  return true;
}

bool CheckFields(const std::vector<Span>& fields, std::uint32_t record_length,
                 std::string* error) {
  std::vector<Span> sorted = fields;
  for (const Span& f : fields) {
    // Added in 64 bits, since offset 4294967295 with length 2 would wrap to 1 in 32 bits and pass.
    if (std::uint64_t{f.offset} + f.length > record_length) {
      *error = "field " + std::to_string(f.offset) + ":" +
               std::to_string(f.length) + " runs past the record length " +
               std::to_string(record_length);
      return false;
    }
  }
  // Once sorted by offset, an overlap anywhere shows between two neighbours, so one pass is
  // enough. The copy is sorted because the order of fields is the order of the columns.
  std::sort(sorted.begin(), sorted.end(),
            [](const Span& a, const Span& b) { return a.offset < b.offset; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // The sums cannot wrap here, as the loop above has held every end to the record length. Fields
    // 0:4 and 4:2 touch and pass (4 > 4 is false); 0:5 and 4:2 overlap.
    if (sorted[i - 1].offset + sorted[i - 1].length > sorted[i].offset) {
      *error = "fields " + std::to_string(sorted[i - 1].offset) + ":" +
               std::to_string(sorted[i - 1].length) + " and " +
               std::to_string(sorted[i].offset) + ":" +
               std::to_string(sorted[i].length) + " overlap";
      return false;
    }
  }
  return true;
}

std::unique_ptr<RecordReader> OpenFixedReader(Env* env, const std::string& path,
                                              std::uint32_t record_length,
                                              std::string* error) {
  std::unique_ptr<ReadableFile> file = OpenInput(env, path, error);
  if (!file) return nullptr;
  return std::make_unique<FixedReader>(std::move(file), record_length);
}

std::unique_ptr<RecordReader> OpenTsvReader(Env* env, const std::string& path,
                                            std::uint32_t record_length,
                                            std::vector<Span> fields,
                                            Encoding encoding,
                                            std::string* error) {
  // The reader makes a converter of its own and does not ask whether it opened, so a system
  // without the code page has to be caught here, before any value is converted.
  Cp932 probe;
  if (!probe.ok(error)) return nullptr;
  std::unique_ptr<ReadableFile> file = OpenInput(env, path, error);
  if (!file) return nullptr;
  return std::make_unique<TsvReader>(std::move(file), record_length,
                                     std::move(fields), encoding);
}

}  // namespace btrvutil
