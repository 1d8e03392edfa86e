// show's text of a trace: values as code page 932 text, each line of a
// small trace as a person reads it, and what show selects.

#include "calls/show.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calls/call_text.h"
#include "calls/call_trace.h"
#include "system/output.h"

namespace btrvutil {
namespace {

std::string Contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  return text;
}

TEST(ValueTextTest, ShowsCodePage932AsTextAndEveryOtherByteAsItsNumber) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"ASCII", "011003 C0001", "\"011003 C0001\""},
      {"kanji and kana", "\x89\xc1\x93\xa1\x83\x74\x83\x40\x81\x5b\x83\x80", "\"加藤ファーム\""},
      {"half-width kana", "\xbd\xc5\xaf\xb8", "\"ｽﾅｯｸ\""},
      // 表 95 5C and ソ 83 5C end in the byte of '\'; ア 83 41 in 'A'.
      {"second bytes in the ASCII range", "\x95\x5c\x83\x5c\x83\x41", "\"表ソア\""},
      {"controls", std::string("a\tb\nc\x7f\x01", 7), "\"a\\x09b\\x0ac\\x7f\\x01\""},
      {"unassigned single bytes",
       "\x80"
       "A\xa0\xfd\xff",
       "\"\\x80A\\xa0\\xfd\\xff\""},
      // A lead byte whose second byte is no second byte, or that ends the
      // value: the lead byte alone is no text, what follows is read on.
      {"half a character before ASCII", "\x89 A", "\"\\x89 A\""},
      {"half a character at the end", "AB\x89", "\"AB\\x89\""},
      // 85 40 lies in a row that code page 932 leaves empty.
      {"an unassigned pair before a whole character", "\x85\x40\x89\xc1", "\"\\x85@加\""},
      {"trailing spaces and NULs counted", std::string("AB  \0\0\0", 7), "\"AB\" (+2 spaces, 3 NULs)"},
      {"spaces between kept", std::string("A \0B\0", 5), "\"A \\x00B\" (+1 NUL)"},
      {"one space", "A ", "\"A\" (+1 space)"},
      {"nothing but blanks", std::string(" \0", 2), "\"\" (+1 space, 1 NUL)"},
      {"empty", "", "\"\""},
  };
  ValueText text;
  for (const Case& c : cases) {
    std::string out;
    text.AppendQuoted(c.bytes, &out);
    EXPECT_EQ(out, c.quoted) << c.what;
  }
}

TEST(ValueTextTest, MarksTheCharactersThatDiffer) {
  struct Case {
    const char* what;
    std::string bytes, other;
    std::string compared;
  };
  const std::vector<Case> cases = {
      {"one byte", "ABCDEF", "ABCxEF", "\"ABC[D]EF\""},
      {"a run", "ABCDEF", "AxxxEF", "\"A[BCD]EF\""},
      // 加 89 C1 against 佐 8D B2: one character, marked whole; 藤 the same.
      {"a double-byte character", "\x89\xc1\x93\xa1", "\x8d\xb2\x93\xa1", "\"[加]藤\""},
      {"its second byte alone", "\x89\xc1", "\x89\xc2", "\"[加]\""},
      {"longer than the other", "ABC", "A", "\"A[BC]\""},
      {"shorter than the other", "A", "ABC", "\"A\""},
      // A differing blank at the end is shown, not counted away.
      {"a blank that differs", "AB  ", "ABx ", "\"AB[ ]\" (+1 space)"},
  };
  ValueText text;
  for (const Case& c : cases) {
    std::string out;
    text.AppendCompared(c.bytes, c.other, &out);
    EXPECT_EQ(out, c.compared) << c.what;
  }
}

TEST(ShowTest, OperationsByNameOrCode) {
  std::uint16_t op = 0;
  for (const auto& [text, code] : std::vector<std::pair<std::string, int>>{{"open", 0},
                                                                           {"close", 1},
                                                                           {"get next", 6},
                                                                           {"get-next", 6},
                                                                           {"get-first", 12},
                                                                           {"12", 12},
                                                                           {"65535", 65535}}) {
    EXPECT_TRUE(ParseOperation(text, &op)) << text;
    EXPECT_EQ(op, code) << text;
  }
  for (const char* bad : {"", "get", "Open", "012", "65536", "-1", "6x"}) EXPECT_FALSE(ParseOperation(bad, &op)) << bad;

  std::uint64_t first = 0, last = 0;
  std::string error;
  const std::uint64_t all = ~std::uint64_t{0};
  for (const auto& [text, want_first, want_last] : std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>{
           {"7", 7, 7}, {"3-9", 3, 9}, {"3-", 3, all}, {"-9", 1, 9}, {"4-4", 4, 4}}) {
    ASSERT_TRUE(ParseCallRange(text, &first, &last, &error)) << text;
    EXPECT_EQ(first, want_first) << text;
    EXPECT_EQ(last, want_last) << text;
  }
  for (const char* bad : {"", "-", "0", "9-3", "x", "1-2-3", "1,2", " 1"}) {
    EXPECT_FALSE(ParseCallRange(bad, &first, &last, &error)) << bad;
  }
}

// A small trace of two processes that share a pid: an open of a code page
// 932 path, get first and get next of records with Japanese names, the end
// of the file, an operation outside ours, lost calls, a close; then a
// second process whose status is no number of ours.
const char kTrace[] =
    "wbtrv32-call-trace 2\n"
    "# process 4242 (id 00000000000000a1): target /opt/app/libwbtrv32.so\n"
    "call proc=00000000000000a1 pid=4242 op=0 keynum=0 pos=1 klen=32 len=0 data=~ "
    "key=653a5c8366815b835e5c955c2e62747200~ => status=0 len=0 data=~ key=653a5c8366815b835e5c955c2e62747200~\n"
    "call proc=00000000000000a1 pid=4242 op=12 keynum=1 pos=1 klen=8 len=24 data=~ key=*8 => "
    "status=0 len=24 data=30313130303389c193a183748340815b8380202020202020 key=303131303033*2\n"
    "\n"
    "call proc=00000000000000a1 pid=4242 op=6 keynum=1 pos=1 klen=8 len=24 data=~ key=303131303033*2 => "
    "status=0 len=24 data=303131303034bdc5afb820d5b72020202020202020202020 key=303131303034*2\n"
    "call proc=00000000000000a1 pid=4242 op=6 keynum=1 pos=1 klen=8 len=24 data=~ key=303131303034*2 => "
    "status=9 len=24 data=~ key=303131303034*2\n"
    "call proc=00000000000000a1 pid=4242 op=2 keynum=0 pos=1 klen=2 len=5 data=4142430aff key=*2 => "
    "status=101 len=5 data=4142430aff key=*2\n"
    "lost proc=00000000000000a1 pid=4242 calls=2\n"
    "call proc=00000000000000a1 pid=4242 op=1 keynum=0 pos=1 klen=0 len=0 data=~ key=~ => "
    "status=0 len=0 data=~ key=~\n"
    "wbtrv32-call-trace 2\n"
    "# process 4242 (id 00000000000000b2): no target: none set; every call answers status 401\n"
    "call proc=00000000000000b2 pid=4242 op=1 keynum=0 pos=0 klen=0 len=- data=- key=- => "
    "status=777 len=- data=- key=-\n";

// The text made by hand from kTrace.
const char kShown[] =
    "  #  process 4242 (id 00000000000000a1): target /opt/app/libwbtrv32.so\n"
    "  1  pid 4242  open       key 0  block 1  path \"e:\\データ\\表.btr\"  → 0 (success)\n"
    "  2  pid 4242  get first  key 1  block 1  → 0 (success)  24 bytes  key \"011003\" (+2 NULs)  "
    "record \"011003加藤ファーム\" (+6 spaces)\n"
    "  3  pid 4242  get next   key 1  block 1  → 0 (success)  24 bytes  key \"011004\" (+2 NULs)  "
    "record \"011004ｽﾅｯｸ ﾕｷ\" (+11 spaces)\n"
    "  4  pid 4242  get next   key 1  block 1  → 9 (no further record in the order of the key)\n"
    "  5  pid 4242  op 2       key 0  block 1  length 5  data \"ABC\\x0a\\xff\"  key \"\" (+2 NULs)  "
    "→ 101 (unknown operation code)  5 bytes  key \"\" (+2 NULs)  data \"ABC\\x0a\\xff\"\n"
    "  -  2 calls of pid 4242 not recorded here (its trace could not be written)\n"
    "  6  pid 4242  close      key 0  block 1  → 0 (success)\n"
    "  #  process 4242 (id 00000000000000b2): no target: none set; every call answers status 401\n"
    "  7  pid 4242#2  close      key 0  block 0  → 777\n"
    "-- 7 calls, 2 processes, 1 lost line\n"
    "   by operation: open: 1, close: 2, op 2: 1, get next: 2, get first: 1\n"
    "   by status: 0 (success): 4, 9 (no further record in the order of the key): 1, 101 (unknown operation code): 1, "
    "777: 1\n"
    "   pid 4242 (id 00000000000000a1): 6 calls\n"
    "   pid 4242#2 (id 00000000000000b2): 1 call\n";

std::string Show(const std::string& trace, ShowOptions options, bool* read = nullptr) {
  std::FILE* out = std::tmpfile();
  TraceShow show(std::move(options), out);
  TraceReader reader(NewMemoryFile(trace));
  std::string error;
  const bool ok = show.Show("t", &reader, &error);
  if (read != nullptr) *read = ok;
  show.Summarize();
  std::string text = Contents(out);
  std::fclose(out);
  return text;
}

TEST(ShowTest, EachLineOfASmallTraceAsMadeByHand) {
  bool read = false;
  EXPECT_EQ(Show(kTrace, {}, &read), kShown);
  EXPECT_TRUE(read);
}

// The lines of the calls that a selection shows, by number.
std::vector<std::string> ShownCalls(const std::string& text) {
  std::vector<std::string> calls;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos && std::isdigit(static_cast<unsigned char>(line[start])))
      calls.push_back(line.substr(start, line.find(' ', start) - start));
  }
  return calls;
}

TEST(ShowTest, SelectsCallsByNumberOperationAndStatus) {
  struct Case {
    const char* what;
    ShowOptions options;
    std::vector<std::string> calls;
    std::string summary;  // its first line
  };
  ShowOptions range;
  range.first_call = 3;
  range.last_call = 5;
  ShowOptions reads;
  reads.operations = {6, 12};
  ShowOptions ends;
  ends.statuses = {9, 777};
  ShowOptions both;
  both.operations = {6};
  both.statuses = {0};
  const std::vector<Case> cases = {
      {"--calls 3-5", range, {"3", "4", "5"}, "-- 3 calls shown of 7, 1 process, 1 lost line"},
      {"--op get-next --op get-first", reads, {"2", "3", "4"}, "-- 3 calls shown of 7, 1 process, 1 lost line"},
      {"--status 9 --status 777", ends, {"4", "7"}, "-- 2 calls shown of 7, 2 processes, 1 lost line"},
      {"--op get-next --status 0", both, {"3"}, "-- 1 call shown of 7, 1 process, 1 lost line"},
  };
  for (const Case& c : cases) {
    const std::string text = Show(kTrace, c.options);
    EXPECT_EQ(ShownCalls(text), c.calls) << c.what << "\n" << text;
    EXPECT_NE(text.find("\n" + c.summary + "\n"), std::string::npos) << c.what << "\n" << text;
  }
  // Comments and lost lines outside the range stay out.
  const std::string text = Show(kTrace, range);
  EXPECT_EQ(text.find("  #  "), std::string::npos) << text;
}

TEST(ShowTest, FieldsAndHex) {
  ShowOptions options;
  // The third runs past the record's end, the fourth lies beyond it.
  options.fields = {{0, 6}, {6, 12}, {18, 10}, {30, 4}};
  options.hex = true;
  options.first_call = options.last_call = 3;
  const std::string text = Show(kTrace, options);
  EXPECT_NE(text.find("  3  pid 4242  get next   key 1  block 1  → 0 (success)  24 bytes  key \"011004\" (+2 NULs) "
                      "[hex 30 31 31 30 30 34]  record \"011004\" | \"ｽﾅｯｸ ﾕｷ\" | \"\" | \"\" "
                      "[hex 30 31 31 30 30 34 bd c5 af b8 20 d5 b7]\n"),
            std::string::npos)
      << text;
}

// A read writes the key value into the first bytes of the key buffer and
// leaves the rest: the key shown is what the reads of a block on a key
// number have written, and the rest (here the open's path) is counted.
TEST(ShowTest, AReadsKeyIsTheValueItWroteAndTheRestCounted) {
  const auto read = [](int op, int block, int keynum, const std::string& in, const std::string& out) {
    std::string line = "call proc=0000000000000001 pid=1 op=" + std::to_string(op) + " keynum=" + std::to_string(keynum) +
                       " pos=" + std::to_string(block) + " klen=12 len=2 data=~ key=";
    AppendTraceBytes(in, false, &line);
    line += " => status=0 len=2 data=4142 key=";
    AppendTraceBytes(out, false, &line);
    return line + "\n";
  };
  const std::string path("e:\\x.btr\0\0\0\0", 12);
  const std::string first = "0110" + path.substr(4);
  const std::string second = "0111" + path.substr(4);
  const std::string copied("0110.btr\0\0\0\0", 12);
  const std::string number("00000001\0\0\0\0", 12);
  const std::string text = Show("wbtrv32-call-trace 2\n" + read(12, 1, 1, path, first) + read(6, 1, 1, first, first) +
                                    read(6, 1, 1, first, second) + read(12, 2, 1, copied, copied) +
                                    read(12, 1, 0, second, number),
                                {});
  const std::vector<std::string> keys = {
      "key \"0110\" (+8 bytes left as they were)",  // 4 bytes written over the path
      "key \"0110\" (+8 bytes left as they were)",  // the same value again: none changed
      "key \"0111\" (+8 bytes left as they were)",
      "key \"0110.btr\" (+4 NULs)",                 // another block, nothing changed yet: all of it
      "key \"00000001\" (+4 NULs)",                 // another key number, its own length
  };
  std::size_t at = 0;
  for (const std::string& key : keys) {
    at = text.find("  " + key + "  record \"AB\"\n", at);
    ASSERT_NE(at, std::string::npos) << key << "\n" << text;
  }
}

// A damaged line is shown where it stands and the rest read on; a part of
// a version this btrvutil does not read is skipped whole; a file that is no
// trace, or that stops in a line too long to read, stops show there.
TEST(ShowTest, DamagedLinesAreShownAndReadPast) {
  const std::string trace =
      std::string(kTrace).insert(std::string(kTrace).find("call proc=00000000000000a1 pid=4242 op=6"),
                                 "call proc=00000000000000a1 pid=4242 op=6 keynum=x\n") +
      "wbtrv32-call-trace 9\ncall anything\n# a comment of the part\n"
      "wbtrv32-call-trace 1\n"
      "call pid=5 op=1 keynum=0 pos=1 klen=0 len=0 data= key= => status=0 len=0 data= key=\n";
  bool read = false;
  const std::string text = Show(trace, {}, &read);
  EXPECT_TRUE(read);
  EXPECT_NE(text.find("  2  pid 4242  get first"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  !  line 6: keynum: not a number in range: 'x'\n  3  pid 4242  get next"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  !  line 15: trace version 9 is not supported (this btrvutil reads versions 1 and 2)\n"
                      "  #  a comment of the part\n"
                      "  8  pid 5  close"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("-- 8 calls, 3 processes, 1 lost line, 2 damaged lines\n"), std::string::npos) << text;

  EXPECT_EQ(Show("call pid=1\n", {}, &read),
            "  !  line 1: not a call trace (the first line must be 'wbtrv32-call-trace 2')\n"
            "-- 0 calls, 0 processes, 1 damaged line\n");
  EXPECT_FALSE(read);
}

}  // namespace
}  // namespace btrvutil
