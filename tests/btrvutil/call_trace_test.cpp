// The call trace: what the recorder writes, the reader gives back exactly;
// a damaged line is an error naming the line and what is wrong with it.

#include "calls/call_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace btrvutil {
namespace {

std::string Header() { return std::string(kTraceFormatLine) + "\n"; }

// Every call of the table, written and read back, is the same call.
TEST(CallTraceTest, WrittenCallsReadBackUnchanged) {
  // The calls sit at the extremes of the format: full and empty buffers, absent pointers, cut
  // values and numbers at the ends of their ranges.
  std::vector<TracedCall> calls;
  TracedCall open;  // an open: the path and a zero tail in the key buffer
  open.process = 0x9f86d081884c7d65;
  open.pid = 4242;
  open.position = 1;
  open.key_length = 255;
  open.has_length = open.has_data = open.has_key = true;
  // The path is 20 characters, so 235 zero bytes fill the buffer to the 255 of key_length.
  open.key_in = std::string("e:\\v4dat1\\ahshnf.btr") + std::string(235, '\0');
  open.key_out = open.key_in;
  calls.push_back(open);

  TracedCall read;  // a read: every byte value, trailing zeros, a short record
  read.process = 0x9f86d081884c7d65;
  read.pid = 4242;
  read.operation = 12;
  read.key_number = 1;
  read.position = 2;
  read.key_length = 4;
  read.has_length = read.has_data = read.has_key = true;
  read.length_in = 300;
  for (int i = 0; i < 256; ++i) read.data_in.push_back(static_cast<char>(i));
  // 256 byte values and 44 zeros make the 300 bytes of length_in. For an uncut value the two must
  // agree, as the reader refuses data whose size differs from its length.
  read.data_in.append(44, '\0');
  read.length_out = 96;
  read.data_out = read.data_in.substr(0, 96);
  // The explicit size is needed here and below: without it the string would end at the first NUL.
  read.key_in = std::string("\0\0\0\0", 4);
  read.key_out = std::string("ab\0c", 4);
  calls.push_back(read);

  TracedCall nulls;  // null pointers, a negative length, odd numbers
  // The highest operation the reader takes; 65536 is refused in the damaged-line cases below.
  // Likewise -128 is a valid key number while 128 is not.
  nulls.operation = 65535;
  nulls.key_number = -128;
  nulls.key_length = 7;
  nulls.has_length = true;
  nulls.length_in = -5;
  nulls.length_out = -5;
  nulls.status = -32768;
  calls.push_back(nulls);

  TracedCall none;  // no pointer at all, a status of the recorder's
  none.status = 401;
  calls.push_back(none);

  TracedCall cut;  // cut values: the path up to its NUL, nothing at all
  // All 64 bits set, which takes the full 16 hex digits a process id may have.
  cut.process = ~std::uint64_t{0};
  cut.pid = 7;
  cut.key_length = 255;
  cut.has_length = cut.has_data = cut.has_key = true;
  // The length stays at 2000000 though no data is kept. Only the cut flags make that readable: a
  // value not marked as cut must have as many bytes as its length says.
  cut.length_in = cut.length_out = 2000000;
  cut.data_in_cut = cut.data_out_cut = true;
  // Eight characters and the NUL, 9 bytes where key_length gives 255, so the key too has to be
  // marked as cut.
  cut.key_in = std::string("e:\\a.btr", 8) + std::string(1, '\0');
  cut.key_out = cut.key_in;
  cut.key_in_cut = cut.key_out_cut = true;
  calls.push_back(cut);

  std::string text = Header();
  for (const TracedCall& call : calls) {
    AppendCallLine(call, &text);
    // AppendCallLine leaves the line open, so the newline is added here.
    text += "\n";
  }
  TraceReader reader(NewMemoryFile(text));
  // One object takes every call in turn, so a field that Next left over from the call before, such
  // as the 300 data bytes ahead of the null pointers, would show up as a difference.
  TracedCall got;
  std::string error;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_TRUE(reader.Next(&got, &error)) << "call " << i << ": " << error;
    const TracedCall& want = calls[i];
    EXPECT_EQ(reader.line_number(), i + 2) << i;
    EXPECT_EQ(got.process, want.process) << i;
    EXPECT_EQ(got.pid, want.pid) << i;
    EXPECT_EQ(got.data_in_cut, want.data_in_cut) << i;
    EXPECT_EQ(got.key_in_cut, want.key_in_cut) << i;
    EXPECT_EQ(got.data_out_cut, want.data_out_cut) << i;
    EXPECT_EQ(got.key_out_cut, want.key_out_cut) << i;
    EXPECT_EQ(got.operation, want.operation) << i;
    EXPECT_EQ(got.key_number, want.key_number) << i;
    EXPECT_EQ(got.position, want.position) << i;
    EXPECT_EQ(got.key_length, want.key_length) << i;
    EXPECT_EQ(got.has_length, want.has_length) << i;
    EXPECT_EQ(got.length_in, want.length_in) << i;
    EXPECT_EQ(got.length_out, want.length_out) << i;
    EXPECT_EQ(got.has_data, want.has_data) << i;
    EXPECT_TRUE(got.data_in == want.data_in) << i;
    EXPECT_TRUE(got.data_out == want.data_out) << i;
    EXPECT_EQ(got.has_key, want.has_key) << i;
    EXPECT_TRUE(got.key_in == want.key_in) << i;
    EXPECT_TRUE(got.key_out == want.key_out) << i;
    EXPECT_EQ(got.status, want.status) << i;
  }
  // Next returns false both at the end and on a damaged line; only the empty error tells that this
  // is the end.
  EXPECT_FALSE(reader.Next(&got, &error));
  EXPECT_EQ(error, "");
}

TEST(CallTraceTest, ZeroRunsKeepTracesOfLargeBuffersShort) {
  std::string text;
  // The single zero between 01 and 02 is written as plain hex, 00, while the 65532 at the end
  // become one run, '*' and a decimal count.
  AppendTraceBytes(std::string("\x01\0\x02", 3) + std::string(65532, '\0'), false, &text);
  EXPECT_EQ(text, "010002*65532");
  text.clear();
  AppendTraceBytes(std::string(3, '\0'), false, &text);
  EXPECT_EQ(text, "*3");
}

// Several processes' parts in one file, of both versions, comments, blank
// lines and CRLF line ends are all part of the format. A version 1 part
// knows its process by its pid.
TEST(CallTraceTest, ReadsConcatenatedPartsOfBothVersionsCommentsAndCrlf) {
  // The words both versions share, from op on; the start of the line differs, as version 1 has no
  // proc word. Nothing after 'data=' means zero bytes, which is not the same as '-', a value not
  // given.
  const std::string calls = " op=1 keynum=0 pos=1 klen=0 len=0 data= key= => status=0 len=0 data= key=";
  TraceReader reader(NewMemoryFile(Header() + "# process 1 (id 00000000000000ab): target /x/libwbtrv32.so\n" +
                                   "call proc=00000000000000ab pid=1" + calls + "\r\n\n" +
                                   "wbtrv32-call-trace 1\n# process 2\ncall pid=2" + calls + "\n"));
  TracedCall got;
  std::string error;
  ASSERT_TRUE(reader.Next(&got, &error)) << error;
  EXPECT_EQ(reader.line_number(), 3u);
  EXPECT_EQ(got.process, 0xabu);
  EXPECT_EQ(got.pid, 1u);
  ASSERT_TRUE(reader.Next(&got, &error)) << error;
  EXPECT_EQ(reader.line_number(), 7u);
  EXPECT_EQ(got.process, 2u);
  EXPECT_EQ(got.pid, 2u);
  EXPECT_FALSE(reader.Next(&got, &error));
  EXPECT_EQ(error, "");
}

TEST(CallTraceTest, DamagedTracesAreErrorsNamingTheLine) {
  // The base line the cases damage one spot at a time. It has 15 words, with 'call' as word 1 and
  // '=>' as word 11, and its lengths fit its data: len=3 for 616263, len=2 for 7879.
  const std::string good = "call proc=1f pid=1 op=6 keynum=1 pos=1 klen=2 len=3 data=616263 key=0102 => "
                           "status=0 len=2 data=7879 key=0304";
  struct Case {
    std::string text;
    // The start of the expected message; the reader's text may go on after it.
    std::string error;
    int calls_before = 0;  // read before the error
  };
  auto with = [&](const std::string& from, const std::string& to) {
    std::string line = good;
    line.replace(line.find(from), from.size(), to);
    return Header() + "# comment\n" + line + "\n";
  };
  // Bytes that cannot be printed appear as '?' in messages. The split literals in the last case
  // keep \xff from taking in the digits after it, and two question marks before a quote from being
  // read as a trigraph.
  const std::vector<Case> cases = {
      {"", "line 1: the trace is empty"},
      {good + "\n", "line 1: not a call trace (the first line must be 'wbtrv32-call-trace 2')"},
      {"wbtrv32-call-trace 3\n" + good + "\n",
       "line 1: trace version 3 is not supported (this btrvutil reads versions 1 and 2)"},
      {Header() + good + "\n\nwbtrv32-call-trace 17\n" + good + "\n",
       "line 4: trace version 17 is not supported (this btrvutil reads versions 1 and 2)", 1},
      {"wbtrv32-call-trace 1\n" + good + "\n", "line 2: expected 'pid=' at word 2"},
      {with("proc=1f", "proc=12345678123456789"), "line 3: proc: not 1 to 16 hex digits"},
      {with("proc=1f", "proc=1g"), "line 3: proc: not 1 to 16 hex digits: '1g'"},
      {with("data=616263", "data=61626364~"), "line 3: data: 4 bytes where at most 3 are due"},
      {with("data=616263", "data=~~"), "line 3: data: odd number of hex digits"},
      {Header() + good + "\nlost proc=1f pid=1 calls=2\n" + good + "\n",
       "line 3: 2 calls of process 1 were not recorded here (its trace could not be written)", 1},
      {Header() + "lost proc=1f calls=2\n", "line 2: expected 'pid=' at word 3"},
      {"wbtrv32-call-trace 1.5\r\n", "line 1: trace version 1.5 is not supported"},
      {"wbtrv32-call-trace \x01\n", "line 1: trace version ? is not supported"},
      {"wbtrv32-call-trace\n", "line 1: not a call trace"},
      {with("call ", "cal "), "line 3: expected 'call' at word 1"},
      {with("op=6", "op=65536"), "line 3: op: not a number in range: '65536'"},
      {with("op=6", "op=06"), "line 3: op: not a number in range: '06'"},
      {with("keynum=1", "keynum=128"), "line 3: keynum: out of range"},
      {with("klen=2", "klen=256"), "line 3: klen: out of range"},
      {with("pos=1", "pos=x"), "line 3: pos: not a number in range: 'x'"},
      {with("data=616263", "data=6162"), "line 3: data: 2 bytes where 3 are due"},
      {with("data=616263", "data=61626"), "line 3: data: odd number of hex digits"},
      {with("data=616263", "data=6162zz"), "line 3: data: not hex: 'zz'"},
      {with("data=616263", "data=61*0"), "line 3: data: bad zero run '*0'"},
      {with("data=616263", "data=61*99999999999"), "line 3: data: bad zero run"},
      {with("len=3", "len=16777217"), "line 3: len: 16777217 is beyond the reader's limit"},
      {with("status=0 len=2", "status=0 len=-"), "line 3: len: given on one side of '=>' only"},
      {with("key=0102", "key=-"), "line 3: key: given on one side of '=>' only"},
      {with("data=7879", "data=787900"), "line 3: data: 3 bytes where 2 are due"},
      {with(" => ", " "), "line 3: expected '=>' at word 11"},
      {with("key=0304", "key=0304 more"), "line 3: unexpected 'more' at word 16"},
      {with("status=0", "status=99999"), "line 3: status: not a number in range"},
      {with("pid=1 ", "pid=1  "), "line 3: expected 'op=' at word 4"},
      {with("data=616263", "data=\x01\xff" "6162"), "line 3: data: not hex: '?" "?'"},
  };
  for (const Case& c : cases) {
    TraceReader reader(NewMemoryFile(c.text));
    TracedCall got;
    std::string error;
    int calls = 0;
    while (reader.Next(&got, &error)) ++calls;
    // Calls ahead of the damage must still be delivered, so an error late in a trace does not hide
    // its good part.
    EXPECT_EQ(calls, c.calls_before) << c.text;
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text;
  }
}

}  // namespace
}  // namespace btrvutil
