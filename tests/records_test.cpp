/*
 * Checks what the record operations pass to the record manager and what they report, with the
 * manager replaced by scripted replies. A test loads its replies with scripted::Script, runs
 * operations through outlets that append to a list, then compares the recorded calls, CallState
 * and the reports. CallState and the script are global and carry over from one operation to the
 * next, so the order of calls within a test matters and the fixture resets both before each test.
 * Open, close and read-first share one parameterised set of tests; read-next has its own, since it
 * uses the state it finds and has an exit step that can report even after an exception.
 */
#include "records/BtrvRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "scripted_btrcall.h"

namespace {

using btrv::CallState;
using scripted::Reply;

// What the operations reported, in order.
struct Report {
  enum Kind { Box, Line } kind;
  std::string text;
  // Lets whole vectors of reports be compared, so a test fails on a wrong order or an extra report
  // as well as on a wrong text.
  bool operator==(const Report& o) const { return kind == o.kind && text == o.text; }
};

// PrintToString quotes the text and escapes NUL and other unprintable bytes, which record lines
// may hold, so a failure message stays readable.
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << (r.kind == Report::Box ? "box " : "line ") << testing::PrintToString(r.text);
}

Report Box(std::string text) { return {Report::Box, std::move(text)}; }
Report Line(std::string text) { return {Report::Line, std::move(text)}; }

// A type of its own, so that EXPECT_THROW can tell an outlet's exception from RecordManagerFault
// or std::logic_error.
struct ThrowingOutlet : std::runtime_error {
  ThrowingOutlet() : std::runtime_error("outlet fault") {}
};

class RecordsTest : public testing::Test {
 protected:
  void SetUp() override {
    CallState = btrv::TCallState{};
    scripted::Script({});
  }

  // Both lambdas capture this, so the outlets must not outlive the fixture. The text is copied
  // because a string_view owns nothing, and it is recorded before the throw, so a report whose
  // outlet throws still counts.
  btrv::TBtrvOutlets Outlets() {
    return {[this](std::string_view t) {
              reports.push_back(Box(std::string(t)));
              // Counts down once per box: with 0 the first box throws and the counter drops to -1,
              // so the second passes; with 1 the first passes and the second throws.
              if (throwOnBox-- == 0) throw ThrowingOutlet();
            },
            [this](std::string_view t) {
              reports.push_back(Line(std::string(t)));
              if (throwOnLine) throw ThrowingOutlet();
            }};
  }

  std::vector<Report> reports;
  int throwOnBox = -1;  // throw from the (n+1)-th box; -1 never
  // Unlike throwOnBox this is no countdown: once set, every line throws until it is cleared.
  bool throwOnLine = false;
};

// A 72-byte record whose TextA and TextB are given; Lead is filled with 'L'.
std::string Record(std::string textA, std::string textB) {
  // resize pads a short text and cuts a long one, which keeps the offsets fixed: TextA at 20,
  // TextB at 44, the 'T' filler from 72. So substr(20, 52) is exactly the two texts, and a line
  // read too far either way would show an 'L' or a 'T'.
  textA.resize(24, ' ');
  textB.resize(28, ' ');
  return std::string(20, 'L') + textA + textB + std::string(8, 'T');
}

// The explicit length keeps NUL bytes in the result instead of ending the string at the first one.
std::string Bytes(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}
std::string Bytes(const char* p, size_t n) { return std::string(p, n); }

// ---- open, close, read-first ---------------------------------------------

struct KeyedCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  void (*run)(const btrv::TBtrvOutlets&);
  uint16_t operation;
  int8_t keyNumber;
  // Given without its NUL. The path and the run of spaces are both 20 characters long, the key
  // length that the tests expect.
  std::string keyText;
  // The status follows directly, with no space: "FiLe Open Execute." and 0 give "FiLe Open
  // Execute.0".
  std::string success;
  std::string failure;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
// structure.
void PrintTo(const KeyedCase& c, std::ostream* os) { *os << c.name; }

const KeyedCase kKeyedCases[] = {
    {"Open", btrv::BtrvOpen, 0, 0, "e:\\v4dat1\\ahshnf.btr", "FiLe Open Execute.",
     "FiLe Open Not Execute."},
    {"Close", btrv::BtrvClose, 1, 0, "e:\\v4dat1\\ahshnf.btr", "FiLe Close Execute.",
     "FiLe Close Not Execute."},
    {"GetFirst", btrv::BtrvGetFirst, 12, 1, std::string(20, ' '),
     "Btrv GetFirst Sucess.", "Btrv GetFirst Not Sucess."},
};

// WithParamInterface is mixed in rather than TestWithParam, because RecordsTest already derives
// from testing::Test.
class KeyedOperationTest : public RecordsTest,
                           public testing::WithParamInterface<KeyedCase> {};

TEST_P(KeyedOperationTest, MakesOneCallWithItsKeyText) {
  const KeyedCase& c = GetParam();
  // Leave other values behind first, as a read would.
  CallState.DataLength = 52;
  // The call must show 20 and 280 whatever lengths were left behind; these values would give away
  // an operation that kept the old ones.
  CallState.KeyLength = 3;
  std::memset(CallState.KeyBuffer, 'x', sizeof CallState.KeyBuffer);

  c.run(Outlets());

  ASSERT_EQ(scripted::Calls().size(), 1u);
  const scripted::Call& call = scripted::Calls()[0];
  EXPECT_EQ(call.operation, c.operation);
  EXPECT_EQ(call.keyNumber, c.keyNumber);
  EXPECT_EQ(call.keyLength, 20);
  EXPECT_EQ(call.dataLength, 280);
  EXPECT_EQ(call.key, c.keyText);
  // The 'x' filler shows how far the operation writes: 20 key bytes, a NUL at index 20, and
  // indexes 21 to 24 untouched.
  EXPECT_EQ(Bytes(CallState.KeyBuffer, 25), c.keyText + std::string(1, '\0') + "xxxx");
  // The addresses are compared, not just the contents: the record manager has to write into the
  // global buffers themselves, since the next call passes on what it left there.
  EXPECT_EQ(call.positionBlockAddress, CallState.PositionBlock);
  EXPECT_EQ(call.dataBufferAddress, CallState.DataBuffer);
  EXPECT_EQ(CallState.WorkText, c.keyText);
}

// Only 0 counts as success. Status 9, which read-next reports as the last record, is an ordinary
// failure here, and the extremes of int16_t must print with their sign.
TEST_P(KeyedOperationTest, ReportsEveryStatusInOneBox) {
  const KeyedCase& c = GetParam();
  const struct {
    int16_t status;
    std::string expected;
  } rows[] = {
      {0, c.success + "0"},       {9, c.failure + "9"},
      {-1, c.failure + "-1"},     {3, c.failure + "3"},
      {32767, c.failure + "32767"}, {-32768, c.failure + "-32768"},
  };
  for (const auto& row : rows) {
    reports.clear();
    scripted::Script({Reply{row.status}});
    c.run(Outlets());
    EXPECT_EQ(CallState.LastStatus, row.status);
    EXPECT_EQ(reports, std::vector<Report>{Box(row.expected)}) << "status " << row.status;
  }
}

TEST_P(KeyedOperationTest, ExceptionFromRecordManagerPassesWithoutReport) {
  // A non-zero status left from before would bring up an "Btrv Exec Error.4" box if these
  // operations had read-next's exit step; the empty report list shows that they have none.
  CallState.LastStatus = 4;
  Reply fault;
  fault.throws = true;
  scripted::Script({fault});
  EXPECT_THROW(GetParam().run(Outlets()), scripted::RecordManagerFault);
  EXPECT_TRUE(reports.empty());
}

// Names come out as Operations/KeyedOperationTest.ReportsEveryStatusInOneBox/Open, not with an
// index at the end.
INSTANTIATE_TEST_SUITE_P(Operations, KeyedOperationTest, testing::ValuesIn(kKeyedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- read-next -------------------------------------------------------------

TEST_F(RecordsTest, GetNextFirstAfterStartPassesAllZeroState) {
  scripted::Script({Reply{7}});
  btrv::BtrvGetNext(Outlets());

  ASSERT_EQ(scripted::Calls().size(), 1u);
  const scripted::Call& call = scripted::Calls()[0];
  EXPECT_EQ(call.operation, 6);
  EXPECT_EQ(call.keyNumber, 1);
  // Read-next sets neither length, so without an open before it both go out as the zeros from
  // SetUp; the key number is still 1.
  EXPECT_EQ(call.keyLength, 0);
  EXPECT_EQ(call.dataLength, 0);
  EXPECT_EQ(call.key, "");
  EXPECT_EQ(Bytes(CallState.KeyBuffer, 25), std::string(25, '\0'));
  EXPECT_EQ(Bytes(call.positionBlock.data(), 128), std::string(128, '\0'));
  // One failed call gives two boxes: the first from the status check, the second from the exit
  // step, which speaks up for a status other than 0 and 9.
  EXPECT_EQ(reports, (std::vector<Report>{Box("Btrv GetNEXT Not Sucess.7"),
                                          Box("Btrv Exec Error.7")}));
}

TEST_F(RecordsTest, GetNextReportsByStatus) {
  const std::string record = Record("ABC", "DEF");
  const struct {
    int16_t status;
    std::vector<Report> expected;
  } rows[] = {
      {0, {Line(record.substr(20, 52))}},
      {9, {Box("Btrv Last Record.9")}},
      {1, {Box("Btrv GetNEXT Not Sucess.1"), Box("Btrv Exec Error.1")}},
      {-5, {Box("Btrv GetNEXT Not Sucess.-5"), Box("Btrv Exec Error.-5")}},
  };
  for (const auto& row : rows) {
    reports.clear();
    scripted::Script({Reply{row.status, row.status == 0 ? record : ""}});
    btrv::BtrvGetNext(Outlets());
    EXPECT_EQ(reports, row.expected) << "status " << row.status;
  }
}

TEST_F(RecordsTest, GetNextPassesStateAsOpenAndRecordManagerLeftIt) {
  Reply openReply;
  openReply.dataLength = 120;
  Reply readReply;
  readReply.record = Record("A", "B");
  readReply.dataLength = 72;
  readReply.key = std::string(25, 'k');
  scripted::Script({openReply, readReply, Reply{9}});

  btrv::BtrvOpen(Outlets());
  btrv::BtrvGetNext(Outlets());
  btrv::BtrvGetNext(Outlets());

  const auto& calls = scripted::Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].dataLength, 120);
  EXPECT_EQ(calls[1].keyLength, 20);
  // The reply to the open carried no key, so the buffer still holds the path that the open put
  // there.
  EXPECT_EQ(calls[1].key, "e:\\v4dat1\\ahshnf.btr");
  EXPECT_EQ(calls[2].dataLength, 72);
  EXPECT_EQ(calls[2].key, std::string(20, 'k'));  // as far as the key length goes
  // Read-next leaves WorkText alone, even though the key buffer now holds the record manager's
  // bytes.
  EXPECT_EQ(CallState.WorkText, "e:\\v4dat1\\ahshnf.btr");
}

TEST_F(RecordsTest, KeyedCallsRewriteOnlyKeyTextAndNul) {
  Reply readReply;
  readReply.key = "01234567890123456789";
  scripted::Script({readReply, Reply{}});
  btrv::BtrvGetFirst(Outlets());
  // Marks indexes 21 to 24. The close rewrites 0 to 20 over the digits from the read, and the
  // marks must survive.
  std::memcpy(CallState.KeyBuffer + 21, "1234", 4);  // past the key text and its NUL
  btrv::BtrvClose(Outlets());
  EXPECT_EQ(scripted::Calls()[1].key, "e:\\v4dat1\\ahshnf.btr");
  EXPECT_EQ(Bytes(CallState.KeyBuffer, 25), std::string("e:\\v4dat1\\ahshnf.btr") + '\0' + "1234");
}

TEST_F(RecordsTest, ProgramNeverWritesDataBufferOrPositionBlock) {
  Reply openReply;
  // Only the open's reply fills the block and the data buffer, so a later difference could come
  // only from the program. Failing statuses for the read and the close take those paths through
  // the check too.
  openReply.positionBlock = std::string(128, '\x5a');
  openReply.record = std::string(280, 'D');
  Reply failedClose{3};
  scripted::Script({openReply, Reply{5}, failedClose, Reply{}});

  btrv::BtrvOpen(Outlets());
  btrv::BtrvGetFirst(Outlets());
  btrv::BtrvClose(Outlets());
  btrv::BtrvGetNext(Outlets());

  // Starts at 1 because call 0 was recorded before its own reply filled the block.
  for (size_t i = 1; i < scripted::Calls().size(); ++i) {
    EXPECT_EQ(Bytes(scripted::Calls()[i].positionBlock.data(), 128), std::string(128, '\x5a'))
        << "call " << i;
  }
  EXPECT_EQ(Bytes(CallState.DataBuffer, 280), std::string(280, 'D'));
}

// The two fields must be joined as raw bytes: decoding each one separately would break a character
// whose halves lie on either side of the boundary. The NUL row builds its string with an explicit
// length, since the literal alone would end at "a".
TEST_F(RecordsTest, RecordLineIsFiftyTwoBytesCopiedAsTheyAre) {
  // Shift-JIS 'あ' (82 A0) split across TextA's last byte and TextB's first.
  const std::string straddling = std::string(23, 'a') + "\x82";
  const struct {
    const char* name;
    std::string record;
    std::string line;
  } rows[] = {
      {"spaces kept", Record("", "B"), std::string(24, ' ') + "B" + std::string(27, ' ')},
      {"NUL bytes kept", Record(std::string("a\0b", 3), std::string(1, '\0')),
       std::string("a\0b", 3) + std::string(21, ' ') + '\0' + std::string(27, ' ')},
      {"double byte across fields", Record(straddling, "\xA0z"),
       straddling + "\xA0z" + std::string(26, ' ')},
  };
  for (const auto& row : rows) {
    reports.clear();
    scripted::Script({Reply{0, row.record}});
    btrv::BtrvGetNext(Outlets());
    // ASSERT rather than EXPECT, because the next lines index reports[0].
    ASSERT_EQ(reports.size(), 1u) << row.name;
    EXPECT_EQ(reports[0], Line(row.line)) << row.name;
    EXPECT_EQ(reports[0].text.size(), 52u) << row.name;
  }
}

TEST_F(RecordsTest, ListingSkipsTheFirstRecordAndKeepsReadOrder) {
  std::vector<Reply> script = {Reply{}, Reply{0, Record("first", "")}};
  for (const char* name : {"second", "third", "fourth"}) script.push_back(Reply{0, Record(name, "")});
  script.push_back(Reply{9});
  // A second 9, because a read past the end still makes a call and shows its box again.
  script.push_back(Reply{9});
  scripted::Script(script);

  btrv::BtrvOpen(Outlets());
  btrv::BtrvGetFirst(Outlets());
  for (int i = 0; i < 5; ++i) btrv::BtrvGetNext(Outlets());

  EXPECT_EQ(reports, (std::vector<Report>{
                         Box("FiLe Open Execute.0"), Box("Btrv GetFirst Sucess.0"),
                         Line(Record("second", "").substr(20, 52)),
                         Line(Record("third", "").substr(20, 52)),
                         Line(Record("fourth", "").substr(20, 52)),
                         Box("Btrv Last Record.9"), Box("Btrv Last Record.9")}));
  EXPECT_EQ(scripted::Calls().size(), 7u);
}

// ---- read-next when something throws ----------------------------------------

TEST_F(RecordsTest, GetNextExitStepRunsWhenRecordManagerThrows) {
  // The exit step tests the status that the previous call left.
  const struct {
    int16_t previous;
    std::vector<Report> expected;
  } rows[] = {
      {0, {}},
      {9, {}},
      {4, {Box("Btrv Exec Error.4")}},
  };
  for (const auto& row : rows) {
    reports.clear();
    // The throwing call stores no new status, so the exit step sees this one: 0 and 9 stay silent,
    // 4 gives a box, and the exception still reaches the caller.
    CallState.LastStatus = row.previous;
    Reply fault;
    fault.throws = true;
    scripted::Script({fault});
    EXPECT_THROW(btrv::BtrvGetNext(Outlets()), scripted::RecordManagerFault);
    EXPECT_EQ(reports, row.expected) << "previous status " << row.previous;
  }
}

TEST_F(RecordsTest, GetNextExitStepRunsWhenAnOutletThrows) {
  const struct {
    const char* name;
    int16_t status;
    bool lineThrows;
    // Goes into throwOnBox: 0 makes the first box throw and lets the exit step's box through, -1
    // lets all pass.
    int boxThrows;
    std::vector<Report> expected;
  } rows[] = {
      {"line outlet, success", 0, true, -1, {Line(Record("", "").substr(20, 52))}},
      {"box outlet, end of file", 9, false, 0, {Box("Btrv Last Record.9")}},
      {"box outlet, failure", 2, false, 0,
       {Box("Btrv GetNEXT Not Sucess.2"), Box("Btrv Exec Error.2")}},
  };
  for (const auto& row : rows) {
    reports.clear();
    throwOnLine = row.lineThrows;
    // Set afresh for each row, since the boxes of the row before have counted it down.
    throwOnBox = row.boxThrows;
    scripted::Script({Reply{row.status, Record("", "")}});
    EXPECT_THROW(btrv::BtrvGetNext(Outlets()), ThrowingOutlet) << row.name;
    EXPECT_EQ(reports, row.expected) << row.name;
  }
}

TEST_F(RecordsTest, ThrowFromExitStepReachesCaller) {
  // Both boxes throw: the exit step's exception replaces the first one.
  bool secondThrows = false;
  // Only the box outlet is replaced; the line outlet stays the fixture's.
  btrv::TBtrvOutlets outlets = Outlets();
  outlets.ShowInformation = [&](std::string_view t) {
    reports.push_back(Box(std::string(t)));
    if (!secondThrows) {
      secondThrows = true;
      throw ThrowingOutlet();
    }
    // A different type from the first exception, so the test can tell which one arrives. It also
    // means that the exit step cannot run in a destructor during unwinding, where a second
    // exception would end the program.
    throw std::logic_error("exit step fault");
  };
  scripted::Script({Reply{3}});
  EXPECT_THROW(btrv::BtrvGetNext(outlets), std::logic_error);
  EXPECT_EQ(reports, (std::vector<Report>{Box("Btrv GetNEXT Not Sucess.3"),
                                          Box("Btrv Exec Error.3")}));
}

}  // namespace
