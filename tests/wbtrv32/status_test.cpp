// Statuses: what the core makes from wbtrv32.h's one status table, and the
// README's copy of the table.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "status_c.h"
#include "wbtrv32/status.h"
#include "wbtrv32/wbtrv32.h"

namespace wbtrv32 {
namespace {

struct Row {
  Status status;  // made by the row's factory, with a detail
  int number;
  std::string name;
  std::string meaning;
};

// Two macros are needed because the rows build their Status differently: the success row takes
// OK() with no detail, while a failure row calls the factory named in its third column with x.btr.
// A row whose factory Status lacks stops the compile.
std::vector<Row> TableRows() {
  std::vector<Row> rows;
#define SUCCESS_ROW(number, NAME, Name, meaning) rows.push_back({Status::OK(), number, #NAME, meaning});
#define FAILURE_ROW(number, NAME, Name, meaning) rows.push_back({Status::Name("x.btr"), number, #NAME, meaning});
  WBTRV32_STATUS_TABLE(SUCCESS_ROW, FAILURE_ROW)
#undef SUCCESS_ROW
#undef FAILURE_ROW
  return rows;
}

TEST(StatusTest, EachKindCarriesItsOwnNumberAndMeaning) {
  std::set<Status::Code> codes;
  for (const Row& row : TableRows()) {
    EXPECT_EQ(row.status.Number(), row.number) << row.name;
    EXPECT_EQ(row.status.ok(), row.number == WBTRV32_STATUS_SUCCESS) << row.name;
    // insert() reports false for a code already in the set, so two rows that share a kind fail
    // here.
    EXPECT_TRUE(codes.insert(row.status.code()).second) << row.name << ": a kind shared with another status";
    EXPECT_EQ(StatusText(row.number), row.meaning) << row.name;
    EXPECT_EQ(CStatusText(row.number), row.meaning) << row.name << " (C)";
    EXPECT_EQ(row.status.ToString(), row.status.ok() ? "success" : row.meaning + ": x.btr") << row.name;
  }
  // 0 and 9 keep their usual meaning; the C constants are the C++ numbers.
  EXPECT_EQ(Status::OK().Number(), 0);
  // The loop above takes its numbers from the table and would follow a renumbering; this literal
  // does not.
  EXPECT_EQ(Status::EndOfFile().Number(), 9);
  EXPECT_EQ(CStatusEndOfFile(), Status::EndOfFile().Number());
  EXPECT_EQ(Status::NotFound("x.btr").ToString(), "no such file: x.btr");
  EXPECT_EQ(Status::NotFound().ToString(), "no such file");
}

TEST(StatusTest, NumbersOutsideTheTableAreUnknown) {
  std::set<int> known;
  for (const Row& row : TableRows()) known.insert(row.number);
  for (int number : {-1, 1, 8, 10, 100, 998, 1000, 32767, -32768}) {
    // Stops here if one of these numbers is later given to the table, before the text checks below
    // can mislead.
    ASSERT_EQ(known.count(number), 0u) << number;
    EXPECT_STREQ(StatusText(number), "unknown status") << number;
    EXPECT_STREQ(CStatusText(number), "unknown status") << number;
  }
}

// The README's table of status numbers: its number, name and meaning columns
// are the header's table, row for row.
TEST(StatusTableTest, ReadmeListsEveryStatusAsTheHeaderDoes) {
  std::ifstream in(WBTRV32_README_PATH);
  ASSERT_TRUE(in) << WBTRV32_README_PATH;
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const std::size_t start = readme.find("\n## Status numbers\n");
  ASSERT_NE(start, std::string::npos) << "no '## Status numbers' section";
  // Starting at start + 1 passes the newline that opens the heading just found. When no section
  // follows, end is npos and end - start is still longer than the remaining text, so substr takes
  // all of it.
  const std::size_t end = readme.find("\n## ", start + 1);
  std::istringstream section(readme.substr(start, end - start));

  // A heading or divider row has no number in its first column and does not match. The lazy third
  // group ends at the first " |", so columns after the meaning are ignored.
  const std::regex row_pattern(R"(\| (-?\d+) \| ([A-Z_0-9]+) \| (.*?) \|.*)");
  std::vector<std::string> listed;
  for (std::string line; std::getline(section, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row_pattern)) listed.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
  }
  std::vector<std::string> table;
  for (const Row& row : TableRows()) table.push_back(std::to_string(row.number) + " " + row.name + " " + row.meaning);
  EXPECT_EQ(listed, table) << "platform/wbtrv32/README.md's status table differs from WBTRV32_STATUS_TABLE";
}

}  // namespace
}  // namespace wbtrv32
