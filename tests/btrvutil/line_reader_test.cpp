// The line reader under the TSV and trace readers: lines whatever the
// sizes of the system's reads, a last line without LF, a line too long and
// a read error, each named by its line.

#include "system/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace btrvutil {
namespace {

// A file that gives at most `step` bytes a read, and fails the read that
// would go past `fail_at` bytes.
class TrickleFile : public ReadableFile {
 public:
  TrickleFile(std::string bytes, std::size_t step, std::size_t fail_at)
      : bytes_(std::move(bytes)), step_(step), fail_at_(fail_at) {}

  wbtrv32::Status Read(char* buffer, std::size_t size, std::size_t* got) override {
    if (next_ >= fail_at_) return wbtrv32::Status::IoError("Input/output error");
    *got = std::min({size, step_, bytes_.size() - next_, fail_at_ - next_});
    std::memcpy(buffer, bytes_.data() + next_, *got);
    next_ += *got;
    return wbtrv32::Status::OK();
  }

 private:
  std::string bytes_;
  std::size_t step_;
  std::size_t fail_at_;
  std::size_t next_ = 0;
};

TEST(LineReaderTest, GivesEveryLineOrNamesWhatStoppedIt) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t max_length;
    std::size_t fail_at;
    std::vector<std::string> lines;  // "$" at the end: the line ended by LF
    std::string error;
  };
  const std::string long_line(3000, 'x');
  const std::size_t never = std::string::npos;
  const std::vector<Case> cases = {
      {"lines", "a\nbc\n\nd", 10, never, {"a$", "bc$", "$", "d"}, ""},
      {"CR is the caller's", "a\r\nb\r", 10, never, {"a\r$", "b\r"}, ""},
      {"nothing", "", 10, never, {}, ""},
      {"a line as long as allowed", long_line + "\nz\n", 3000, never, {long_line + "$", "z$"}, ""},
      {"a line too long", "a\n" + long_line + "\n", 2999, never, {"a$"}, "longer than 2999 bytes"},
      {"a last line too long", "a\n" + long_line, 2999, never, {"a$"}, "longer than 2999 bytes"},
      {"a read error inside line 3", "a\nb\ncdef\n", 10, 6, {"a$", "b$"}, "read error: Input/output error"},
  };
  for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    for (const Case& c : cases) {
      LineReader reader(std::make_unique<TrickleFile>(c.bytes, step, c.fail_at), c.max_length);
      std::vector<std::string> lines;
      std::string_view line;
      std::string error;
      while (reader.Next(&line, &error)) {
        lines.push_back(std::string(line) + (reader.ended_by_lf() ? "$" : ""));
        EXPECT_EQ(reader.line_number(), lines.size()) << c.what;
      }
      EXPECT_EQ(lines, c.lines) << c.what << ", " << step << " bytes a read";
      EXPECT_EQ(error, c.error) << c.what << ", " << step << " bytes a read";
      if (c.error.empty()) {
        EXPECT_EQ(reader.bytes_read(), c.bytes.size()) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace btrvutil
