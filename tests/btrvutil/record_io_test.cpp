/*
 * Tests the conversions between fixed-length records and what lies outside them: TSV and raw input
 * to records, offset:length arguments to fields, records to TSV or a hex dump. The reader tests
 * write their bytes to a new file in a temporary directory, open a reader on its path and drain it
 * with ReadAll, so that records and error can be checked together. The writer tests print into a
 * stdio stream in memory, which WriteAll finishes, closes and frees. The TSV tests of both
 * directions share kFields over 16-byte records.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/record_input.h"
#include "formats/record_output.h"
#include "system/env.h"
#include "system/output.h"

namespace btrvutil {
namespace {

namespace fs = std::filesystem;

// GoogleTest makes a new object for each TEST_F, so each test has a directory and a file count of
// its own.
class RecordIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string; afterwards
    // it holds the name of the directory made.
    std::string pattern = (fs::temp_directory_path() / "btrvutil-io-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the path of a new file holding exactly these bytes: binary mode keeps CR and LF as
  // given, and the count in the name lets one test keep two inputs side by side. The temporary
  // stream is closed at the end of its statement, so the bytes are in the file before a reader
  // opens it.
  std::string Write(const std::string& bytes) {
    const std::string path = (dir_ / ("input" + std::to_string(++files_))).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Reads every record; the error (empty at a clean end) goes to *error.
  static std::vector<std::string> ReadAll(RecordReader& reader, std::string* error) {
    // Records read before an error are returned too; the fixed reader's test counts on that for
    // the two whole records ahead of a short one.
    std::vector<std::string> records;
    std::string record;
    while (reader.Next(&record, error)) records.push_back(record);
    return records;
  }

  fs::path dir_;
  int files_ = 0;
};

// Record length 16: bytes 0-3, 4-9 and 12-15 are columns 1-3; 10-11 belong
// to no field.
const std::vector<Span> kFields = {{0, 4}, {4, 6}, {12, 4}};

// An empty error marks good input, and only then are the records compared.
struct TsvCase {
  const char* name;
  std::string input;
  Encoding encoding;
  std::vector<std::string> records;  // when the input is good
  std::string error;                 // the start of the error otherwise
};

TEST_F(RecordIoTest, TsvReaderPlacesColumnsOrNamesLineAndColumn) {
  // Values are padded with spaces to their field and so are bytes 10-11: "ab", "cdef", "gh" give 4
  // + 6 + 2 + 4 = 16 bytes. Lengths count in code page 932: two kanji fill the 4-byte field though
  // they take 6 bytes in UTF-8, and a half-width kana takes one byte. One CR directly before LF
  // belongs to the line end; any other CR is an error of its column. An empty line is one empty
  // column, not a line to skip.
  const TsvCase cases[] = {
      {"two lines", "ab\tcdef\tgh\n1\t2\t3\n", Encoding::kUtf8,
       {"ab  cdef    gh  ", "1   2       3   "}, ""},
      {"last line without LF", "ab\tc\td", Encoding::kUtf8, {"ab  c       d   "}, ""},
      {"empty values", "\t\t\n", Encoding::kUtf8, {std::string(16, ' ')}, ""},
      {"no lines", "", Encoding::kUtf8, {}, ""},
      {"field filled exactly with kanji and half-width kana", "漢字\tｱｲｳｴｵｶ\t①\n",
       Encoding::kUtf8, {"\x8A\xBF\x8E\x9A\xB1\xB2\xB3\xB4\xB5\xB6  \x87\x40  "}, ""},
      {"cp932 input taken as it is", "\x8A\xBF\t\xB1\t\x87\x40\n", Encoding::kCp932,
       {"\x8A\xBF  \xB1       \x87\x40  "}, ""},
      {"too long in cp932 bytes", "a\tb\tc\nab\tｱｲｳｴｵｶｷ\tc\n", Encoding::kUtf8, {},
       "line 2, column 2: value is 7 bytes in code page 932, its field 4:6 holds 6"},
      {"kanji one byte too long", "漢字a\tb\tc\n", Encoding::kUtf8, {},
       "line 1, column 1: value is 5 bytes"},
      {"too few columns", "a\tb\tc\na\tb\n", Encoding::kUtf8, {},
       "line 2: 2 columns, expected 3"},
      {"too many columns", "a\tb\tc\td\n", Encoding::kUtf8, {},
       "line 1: 4 columns, expected 3"},
      {"empty line", "a\tb\tc\n\na\tb\tc\n", Encoding::kUtf8, {},
       "line 2: 1 column, expected 3"},
      {"no code page 932 mapping", "a\tb\tc\na\tb\tx〜\n", Encoding::kUtf8, {},
       "line 2, column 3: character 2, \"〜\" (U+301C) has no code page 932"},
      {"malformed UTF-8", "a\t\xC3(\tc\n", Encoding::kUtf8, {},
       "line 1, column 2: character 1, not valid UTF-8"},
      {"CR LF ends a line", "ab\tcdef\tgh\r\n1\t2\t3\r\n", Encoding::kUtf8,
       {"ab  cdef    gh  ", "1   2       3   "}, ""},
      {"CR LF and LF mixed, empty values", "\t\t\r\n\t\t\n", Encoding::kUtf8,
       {std::string(16, ' '), std::string(16, ' ')}, ""},
      {"CR inside a value", "a\tb\rx\tc\r\n", Encoding::kUtf8, {},
       "line 1, column 2: carriage return in the value"},
      {"CR CR LF", "a\tb\tc\r\r\n", Encoding::kUtf8, {},
       "line 1, column 3: carriage return in the value"},
      {"CR alone ends no line", "a\tb\tc\ra\tb\tc\n", Encoding::kUtf8, {},
       "line 1, column 3: carriage return in the value"},
      {"CR at the end of a last line without LF", "a\tb\tc\r", Encoding::kUtf8, {},
       "line 1, column 3: carriage return in the value"},
      {"cp932 input that is not cp932", "a\tb\tc\na\t\xB1\x82\tc\n", Encoding::kCp932, {},
       "line 2, column 2: byte 2, byte 82 not code page 932 text"},
  };
  for (const TsvCase& c : cases) {
    std::string error;
    auto reader = OpenTsvReader(Env::Default(), Write(c.input), 16, kFields, c.encoding, &error);
    // Opening must succeed for the bad inputs too: their errors come from reading the lines.
    ASSERT_TRUE(reader) << c.name << ": " << error;
    const std::vector<std::string> records = ReadAll(*reader, &error);
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.name;
      EXPECT_EQ(records, c.records) << c.name;
    } else {
      // Only the start is compared, so a case may leave out the rest of a long message; a mismatch
      // prints it whole.
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
    }
  }
}

// What Windows editors and spreadsheets write loads as the same records as
// its LF twin.
TEST_F(RecordIoTest, TsvWithCrLfLineEndsReadsAsItsLfTwin) {
  const std::string lf = "漢字\tｱｲｳｴｵｶ\t①\nab\t\tgh\n\t\t\n1\t2\t3";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string error;
  auto lf_reader = OpenTsvReader(Env::Default(), Write(lf), 16, kFields, Encoding::kUtf8, &error);
  // The added CR LF also ends the last line, which has no line end in the LF input, and must not
  // add a record.
  auto crlf_reader = OpenTsvReader(Env::Default(), Write(crlf + "\r\n"), 16, kFields, Encoding::kUtf8, &error);
  ASSERT_TRUE(lf_reader && crlf_reader) << error;
  const std::vector<std::string> records = ReadAll(*lf_reader, &error);
  EXPECT_EQ(error, "");
  // Without the count, two readers that both gave nothing would pass as equal.
  EXPECT_EQ(records.size(), 4u);
  EXPECT_EQ(ReadAll(*crlf_reader, &error), records);
  EXPECT_EQ(error, "");
}

TEST_F(RecordIoTest, FixedReaderReadsWholeRecordsAndNamesAShortLastOne) {
  std::string error;
  // The length 8 is needed because the literal holds a NUL, where a plain conversion to string
  // would stop. The final LF is data here, the fourth byte of record 2.
  auto reader = OpenFixedReader(Env::Default(), Write(std::string("abcd\0\xFF\x81\n", 8)), 4, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(ReadAll(*reader, &error),
            (std::vector<std::string>{"abcd", std::string("\0\xFF\x81\n", 4)}));
  EXPECT_EQ(error, "");

  reader = OpenFixedReader(Env::Default(), Write("abcdefghij"), 4, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(ReadAll(*reader, &error).size(), 2u);
  EXPECT_EQ(error, "record 3 is short: 2 of 4 bytes at the end of the input");

  EXPECT_FALSE(OpenFixedReader(Env::Default(), (dir_ / "missing").string(), 4, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST(SpanTest, ParsesOffsetLengthAndDup) {
  struct Case {
    const char* text;
    bool allow_dup;
    bool ok;
    Span span;
    bool dup;
  };
  // The span and dup of a refused text are not compared; its error must quote the text instead.
  // The same "6:8:dup" is good or bad by allow_dup alone.
  const Case cases[] = {
      {"0:6", false, true, {0, 6}, false},
      {"20:52", true, true, {20, 52}, false},
      {"6:8:dup", true, true, {6, 8}, true},
      {"6:8:dup", false, false, {}, false},
      {"6:8:unique", true, false, {}, false},
      {"6:0", false, false, {}, false},
      {"6", false, false, {}, false},
      {"-1:4", false, false, {}, false},
      {"1:4x", false, false, {}, false},
      {":4", false, false, {}, false},
  };
  for (const Case& c : cases) {
    Span span;
    bool dup = false;
    std::string error;
    EXPECT_EQ(ParseSpan(c.text, c.allow_dup, &span, &dup, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(span.offset, c.span.offset) << c.text;
      EXPECT_EQ(span.length, c.span.length) << c.text;
      EXPECT_EQ(dup, c.dup) << c.text;
    } else {
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
  }
  std::string error;
  // The last field ends at 12 + 4 = 16, so 16 is the shortest record length that holds the fields.
  // Gaps such as bytes 10-11 are accepted, but 0:4 and 3:2 share byte 3.
  EXPECT_TRUE(CheckFields(kFields, 16, &error));
  EXPECT_FALSE(CheckFields(kFields, 15, &error));
  EXPECT_EQ(error, "field 12:4 runs past the record length 15");
  EXPECT_FALSE(CheckFields({{0, 4}, {3, 2}}, 16, &error));
  EXPECT_EQ(error, "fields 0:4 and 3:2 overlap");
}

// Runs the writer over the records and returns what it wrote and its error.
std::string WriteAll(RecordWriter* writer, std::FILE* out, char** buffer,
                     std::size_t* size, const std::vector<std::string>& records, std::string* error) {
  error->clear();
  for (const std::string& r : records) {
    if (!writer->Write(r, error)) break;
  }
  // Finish runs only when no record was refused, so the error of the refused one is what the
  // caller sees.
  if (error->empty()) writer->Finish(error);
  // open_memstream sets the buffer and size for good only at a flush or close, so the stream is
  // closed before they are read; that is also why they come here as pointers. The buffer is then
  // the caller's to free.
  std::fclose(out);
  // Copied by size, since the text may hold NUL bytes.
  std::string text(*buffer, *size);
  std::free(*buffer);
  return text;
}

TEST(RecordWriterTest, TsvTrimsTrailingSpacesAndRefusesWhatItCannotWrite) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::string text;
    std::string error;
  };
  // In the cut character, byte 82 is the last byte of field 0:4 and its second half, A0, falls
  // into the next field. In the tab case the good first record is still written, and nothing of
  // the second.
  const Case cases[] = {
      {"trailing spaces trimmed, inner ones kept, outside bytes dropped",
       {"ab  c d   ZZgh  ", "1   2       3   "}, "ab\tc d\tgh\n1\t2\t3\n", ""},
      {"code page 932 to UTF-8",
       {"\x8A\xBF\x8E\x9A\xB1\xB2\xB3\xB4\xB5\xB6  \x87\x40\xFB\xFC"},
       "漢字\tｱｲｳｴｵｶ\t①髙\n", ""},
      {"NUL bytes stay", {std::string("a\0  b       c   ", 16)},
       std::string("a\0\tb\tc\n", 7), ""},
      {"double-byte character cut by the field's end",
       {"abc\x82\xA0          "}, "", "record 1, column 1: byte 3 of the record, byte 82"},
      {"tab in a field", {"a   b       c   ", "a\tb b       c   "}, "a\tb\tc\n",
       "record 2, column 1: holds a tab or line break"},
  };
  for (const Case& c : cases) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    // The writer gets a plain pointer, so the output stays owned here; declared first, it is
    // destroyed after the writer.
    const auto output = NewStreamOutput(out, "write");
    auto writer = NewTsvWriter(output.get(), kFields, Encoding::kUtf8);
    std::string error;
    const std::string text = WriteAll(writer.get(), out, &buffer, &size, c.records, &error);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
    // An empty expected error matches the start of any message, so a good case needs this check of
    // its own.
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.name;
    }
  }
}

TEST(RecordWriterTest, HexListsOffsetsBytesAndAscii) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  const auto output = NewStreamOutput(out, "write");
  auto writer = NewHexWriter(output.get());
  std::string error;
  // The first record has 18 bytes, so its second row starts at offset 0010 (hexadecimal) and is
  // padded to keep the text column in line. The text column takes bytes singly: 87 shows as a dot
  // and 40 as "@", though together they are one character in code page 932. Offsets start again at
  // 0000 with each record.
  const std::string text = WriteAll(
      writer.get(), out, &buffer, &size, {"0123456789abcdef\x87\x40", "xy"}, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(text,
            "record 1\n"
            "0000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
            "0010  87 40                                             |.@|\n"
            "record 2\n"
            "0000  78 79                                             |xy|\n");
}

}  // namespace
}  // namespace btrvutil
