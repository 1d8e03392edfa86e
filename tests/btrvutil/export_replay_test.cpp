// export and replay against the scripted BTRCALL stand-in, which answers
// whatever a test scripts: the calls they make, what they write, and how
// they report a library that answers otherwise than expected.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calls/call_trace.h"
#include "calls/export.h"
#include "calls/replay.h"
#include "system/output.h"
#include "scripted_btrcall.h"

namespace btrvutil {
namespace {

using scripted::Reply;

Reply Record(const std::string& bytes) {
  Reply reply(0, bytes);
  reply.dataLength = static_cast<std::int32_t>(bytes.size());
  return reply;
}

// The bytes written to a temporary stream.
std::string Contents(std::FILE* stream) {
  std::string bytes;
  std::rewind(stream);
  for (int c; (c = std::fgetc(stream)) != EOF;) bytes.push_back(static_cast<char>(c));
  return bytes;
}

std::vector<int> Operations() {
  std::vector<int> ops;
  for (const scripted::Call& call : scripted::Calls()) ops.push_back(call.operation);
  return ops;
}

struct ExportRun {
  bool ok = false;
  ExportEnd end = ExportEnd::kFailed;
  std::string output;
  std::uint64_t records = 0;
  std::string error;
};

ExportRun Export(const std::vector<Reply>& replies, bool same_length, int interrupt_after = -1) {
  scripted::Script(replies);
  ExportRun run;
  std::FILE* out = std::tmpfile();
  const std::unique_ptr<Output> output = NewStreamOutput(out, "write");
  std::unique_ptr<RecordWriter> writer = same_length ? NewFixedWriter(output.get()) : NewHexWriter(output.get());
  ExportRequest request;
  request.file = "e:\\v4dat1\\ahshnf.btr";
  request.same_length = same_length;
  int polls = 0;
  run.end = ExportRecords(
      &::BTRCALL, request, writer.get(), [&] { return polls++ == interrupt_after; },
      [](std::uint64_t, std::uint64_t) {}, &run.records, &run.error);
  run.ok = run.end == ExportEnd::kComplete;
  std::string error;
  writer->Finish(&error);
  run.output = Contents(out);
  std::fclose(out);
  return run;
}

TEST(ExportTest, ReadsInKeyOrderAsAProgramDoesAndWritesExactlyTheRecords) {
  const ExportRun run = Export({Reply(0), Record("AAAA"), Record("BBBB"), Record("CCCC"), Reply(9), Reply(0)}, true);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.output, "AAAABBBBCCCC");
  EXPECT_EQ(run.records, 3u);
  EXPECT_EQ(Operations(), (std::vector<int>{0, 12, 6, 6, 6, 1}));
  const auto& calls = scripted::Calls();
  // Open: key number 0, the path as written and NUL-terminated, in a key
  // buffer of 255 bytes.
  EXPECT_EQ(calls[0].keyNumber, 0);
  EXPECT_EQ(calls[0].keyLength, 255);
  EXPECT_EQ(calls[0].key.substr(0, 21), std::string("e:\\v4dat1\\ahshnf.btr\0", 21));
  for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(calls[i].keyNumber, 1) << i;
    EXPECT_EQ(calls[i].dataLength, kExportDataBufferLength) << i;
    EXPECT_EQ(calls[i].positionBlockAddress, calls[0].positionBlockAddress) << i;
  }
  EXPECT_EQ(calls.back().positionBlockAddress, calls[0].positionBlockAddress);

  // Records of any length, and none at all, for hex.
  EXPECT_TRUE(Export({Reply(0), Record("A"), Record("BBBBBB"), Record(""), Reply(9), Reply(0)}, false).ok);
  const ExportRun empty = Export({Reply(0), Reply(9), Reply(0)}, true);
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.output, "");
  EXPECT_EQ(Operations(), (std::vector<int>{0, 12, 1}));
}

TEST(ExportTest, AnUnexpectedAnswerStopsItNamingOperationRecordAndStatus) {
  struct Case {
    const char* what;
    std::vector<Reply> replies;
    std::string error;
    std::vector<int> ops;  // close follows every successful open
  };
  Reply too_long = Record("AAAA");
  too_long.dataLength = kExportDataBufferLength + 1;
  const std::string file = "e:\\v4dat1\\ahshnf.btr: ";
  const std::vector<Case> cases = {
      {"open fails", {Reply(202)}, file + "operation 0 (open): status 202 (no such file)", {0}},
      {"get first fails",
       {Reply(0), Reply(207)},
       file + "operation 12 (get first), record 1: status 207 (data file damaged or truncated)",
       {0, 12, 1}},
      {"a status of theirs",
       {Reply(0), Record("AAAA"), Record("BBBB"), Reply(42)},
       file + "operation 6 (get next), record 3: status 42",
       {0, 12, 6, 6, 1}},
      {"a shorter record",
       {Reply(0), Record("AAAA"), Record("BBB")},
       file + "record 2 is 3 bytes long and record 1 4; --format fixed needs one length (--format hex takes any)",
       {0, 12, 6, 1}},
      {"a length beyond the buffer",
       {Reply(0), too_long},
       file + "operation 12 (get first), record 1: the library answered a data length of 65536 for a buffer of "
              "65535 bytes",
       {0, 12, 1}},
      {"close fails",
       {Reply(0), Reply(9), Reply(103)},
       file + "operation 1 (close): status 103 (the position block holds no open file)",
       {0, 12, 1}},
  };
  for (const Case& c : cases) {
    const ExportRun run = Export(c.replies, true);
    EXPECT_EQ(run.end, ExportEnd::kFailed) << c.what;
    EXPECT_EQ(run.error, c.error) << c.what;
    EXPECT_EQ(Operations(), c.ops) << c.what;
  }

  // Interrupted after the second record: closed, status 130.
  const ExportRun run = Export({Reply(0), Record("AAAA"), Record("BBBB"), Record("CCCC")}, true, 2);
  EXPECT_EQ(run.end, ExportEnd::kInterrupted);
  EXPECT_EQ(run.error, "interrupted");
  EXPECT_EQ(Operations(), (std::vector<int>{0, 12, 6, 1}));
}

// ---- replay ----------------------------------------------------------------

// A recorded session: open, get first, get next on one block; an open on a
// second block; end of file on the first.
const char kTrace[] =
    "wbtrv32-call-trace 1\n"
    "# process 7: target /elsewhere/libwbtrv32.so\n"
    "call pid=7 op=0 keynum=0 pos=1 klen=16 len=0 data= key=653a5c645c612e62747200*5 => "
    "status=0 len=0 data= key=653a5c645c612e62747200*5\n"
    "call pid=7 op=12 keynum=1 pos=1 klen=4 len=8 data=*8 key=*4 => "
    "status=0 len=6 data=313233343536 key=31320000\n"
    "call pid=7 op=6 keynum=1 pos=1 klen=4 len=8 data=3132333435360000 key=31320000 => "
    "status=0 len=6 data=414243444546 key=41420000\n"
    "call pid=7 op=0 keynum=0 pos=2 klen=16 len=0 data= key=653a5c645c612e62747200*5 => "
    "status=0 len=0 data= key=653a5c645c612e62747200*5\n"
    "call pid=7 op=6 keynum=1 pos=1 klen=4 len=8 data=4142434445460000 key=41420000 => "
    "status=9 len=8 data=4142434445460000 key=41420000\n";

// What the stand-in answers to replay kTrace exactly as recorded.
std::vector<Reply> RecordedAnswers() {
  Reply first = Record("123456");
  first.key = "12";
  Reply next = Record("ABCDEF");
  next.key = "AB";
  return {Reply(0), first, next, Reply(0), Reply(9)};
}

struct ReplayRun {
  bool ok = false;
  ReplayResult result;
  std::string out;
  std::string error;
};

ReplayRun RunReplay(const std::string& trace, const std::vector<Reply>& replies,
                    const std::vector<DriveMapping>& drive_map = {}) {
  scripted::Script(replies);
  TraceReader reader(NewMemoryFile(trace));
  std::FILE* out = std::tmpfile();
  ReplayRun run;
  run.ok = Replay(&::BTRCALL, &reader, {drive_map, Cp932LeadBytes()}, out, &run.result, &run.error);
  run.out = Contents(out);
  std::fclose(out);
  return run;
}

TEST(ReplayTest, MakesTheRecordedCallsWithOneBlockPerIdentity) {
  const ReplayRun run = RunReplay(kTrace, RecordedAnswers());
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.result.calls, 5u);
  EXPECT_EQ(run.result.differences, 0u);
  const auto& calls = scripted::Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(Operations(), (std::vector<int>{0, 12, 6, 0, 6}));
  EXPECT_EQ(calls[0].key, std::string("e:\\d\\a.btr\0\0\0\0\0\0", 16));
  EXPECT_EQ(calls[0].keyLength, 16);
  EXPECT_EQ(calls[2].dataLength, 8);
  EXPECT_EQ(calls[2].keyNumber, 1);
  EXPECT_EQ(calls[2].key, std::string("12\0\0", 4));
  // Identity 1 is one block throughout, holding what the library wrote at
  // its open (handle 1); identity 2 another, zero at its first use.
  EXPECT_EQ(calls[1].positionBlockAddress, calls[0].positionBlockAddress);
  EXPECT_EQ(calls[4].positionBlockAddress, calls[0].positionBlockAddress);
  EXPECT_NE(calls[3].positionBlockAddress, calls[0].positionBlockAddress);
  EXPECT_EQ(calls[0].positionBlock, (std::array<unsigned char, 128>{}));
  EXPECT_EQ(calls[3].positionBlock, (std::array<unsigned char, 128>{}));
  std::array<unsigned char, 128> first_handle{};
  first_handle[0] = 1;
  EXPECT_EQ(calls[4].positionBlock, first_handle);
}

// One difference a changed answer, and after a record's or a key's both
// values as code page 932 text, the characters that differ marked.
TEST(ReplayTest, AnAnswerThatDiffersIsExactlyOneDifference) {
  struct Case {
    const char* what;
    int call;  // which answer to change
    std::function<void(Reply*)> change;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a status", 4, [](Reply* r) { r->status = 0; },
       "call 5 (line 7, op 6): status: recorded 9 (no further record in the order of the key), replayed 0 "
       "(success)\n"},
      {"one data byte", 2, [](Reply* r) { r->record[3] = 'x'; },
       "call 3 (line 5, op 6): data byte 3 of 6: recorded 41 42 43 [44] 45 46, replayed 41 42 43 [78] 45 46\n"
       "    recorded \"ABC[D]EF\"\n"
       "    replayed \"ABC[x]EF\"\n"},
      // 加 89 C1, 藤 93 A1, then a control byte, which no text shows.
      {"text beyond ASCII", 2,
       [](Reply* r) {
         r->record =
             "\x89\xc1\x93\xa1\x01"
             "F";
       },
       "call 3 (line 5, op 6): data byte 0 of 6: recorded [41] 42 43 44 45 46, replayed [89] c1 93 a1 01 46\n"
       "    recorded \"[ABCDE]F\"\n"
       "    replayed \"[\xe5\x8a\xa0\xe8\x97\xa4\\x01]F\"\n"},
      {"a data length", 1, [](Reply* r) { r->dataLength = 5; },
       "call 2 (line 4, op 12): data length: recorded 6, replayed 5\n"
       "    recorded \"12345[6]\"\n"
       "    replayed \"12345\"\n"},
      {"a key byte", 1, [](Reply* r) { r->key = "13"; },
       "call 2 (line 4, op 12): key byte 1 of 4: recorded 31 [32] 00 00, replayed 31 [33] 00 00\n"
       "    recorded \"1[2]\" (+2 NULs)\n"
       "    replayed \"1[3]\" (+2 NULs)\n"},
  };
  for (const Case& c : cases) {
    std::vector<Reply> replies = RecordedAnswers();
    c.change(&replies[c.call]);
    const ReplayRun run = RunReplay(kTrace, replies);
    EXPECT_TRUE(run.ok) << c.what << ": " << run.error;
    EXPECT_EQ(run.result.calls, 5u) << c.what;
    EXPECT_EQ(run.result.differences, 1u) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
  }
}

// Null pointers reach the library as null, and a key buffer as long as
// recorded; what the library writes is compared as far as the trace has it.
TEST(ReplayTest, PassesNullPointersAndShortKeyBuffersAsRecorded) {
  const std::string trace =
      "wbtrv32-call-trace 2\n"
      "call proc=1 pid=1 op=6 keynum=1 pos=0 klen=0 len=- data=- key=- => status=103 len=- data=- key=-\n"
      "call proc=1 pid=1 op=12 keynum=1 pos=1 klen=2 len=8 data=~ key=6162 => status=0 len=2 data=4142 key=6b31\n";
  Reply first = Record("AB");
  first.key = "k1xyz";  // more than the key buffer holds: the stand-in writes 2 bytes
  const ReplayRun run = RunReplay(trace, {Reply(103), first});
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.out, "");
  const auto& calls = scripted::Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].positionBlockAddress, nullptr);
  EXPECT_EQ(calls[0].dataBufferAddress, nullptr);
  EXPECT_EQ(calls[0].keyBufferAddress, nullptr);
  EXPECT_FALSE(calls[0].hasDataLength);
  EXPECT_EQ(calls[1].key, "ab");
  EXPECT_EQ(calls[1].dataLength, 8);
}

TEST(ReplayTest, DriveMapRewritesOpenPaths) {
  const ReplayRun run = RunReplay(kTrace, RecordedAnswers(), {{"E:\\D", "/srv"}});
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.result.differences, 0u) << run.out;
  const auto& calls = scripted::Calls();
  EXPECT_EQ(calls[0].key.substr(0, 11), std::string("/srv/a.btr\0", 11));

  const ReplayRun too_long = RunReplay(kTrace, RecordedAnswers(), {{"e:", "/a/very/long/folder"}});
  EXPECT_FALSE(too_long.ok);
  EXPECT_EQ(too_long.error, "line 3: the mapped path does not fit in the call's key buffer of 16 bytes");
  EXPECT_TRUE(scripted::Calls().empty());
}

// Paths in code page 932, as a Japanese Windows program hands them to
// BTRCALL: ア 83 41 and ヂ 83 61 differ in a trail byte that is an ASCII
// letter; 表 95 5C, ソ 83 5C and 能 94 5C end in the byte of '\'.
TEST(ReplayTest, DriveMapMatchesWholeComponentsAndWholeCharacters) {
  const std::string a = "\x83\x41", dji = "\x83\x61", hyo = "\x95\x5c", so = "\x83\x5c", no = "\x94\x5c";
  const std::vector<DriveMapping> to_windows = {{"e:\\v4dat1", "z:\\data"}};
  const std::vector<DriveMapping> to_linux = {{"e:\\v4dat1", "/srv/data"}};
  const struct {
    const char* what;
    std::vector<DriveMapping> mappings;
    std::string path;
    std::string mapped;  // the path itself when no mapping matches
  } cases[] = {
      {"the folder itself", to_windows, "e:\\v4dat1", "z:\\data"},
      {"a file in it, another case", to_windows, "E:\\V4Dat1\\ahshnf.btr", "z:\\data\\ahshnf.btr"},
      {"slashes for backslashes", to_windows, "e:/v4dat1/ahshnf.btr", "z:\\data/ahshnf.btr"},
      {"FROM with its separator", {{"e:\\v4dat1\\", "z:\\data"}}, "e:\\v4dat1\\x.btr", "z:\\data\\x.btr"},
      {"a drive alone", {{"E:", "z:"}}, "e:\\v4dat1\\x.btr", "z:\\v4dat1\\x.btr"},
      {"a longer folder name", to_windows, "e:\\v4dat10\\x.btr", "e:\\v4dat10\\x.btr"},
      {"a longer file name", to_windows, "e:\\v4dat1.btr", "e:\\v4dat1.btr"},
      {"another folder", to_windows, "e:\\v4dat2\\x.btr", "e:\\v4dat2\\x.btr"},
      {"a trail byte is no letter to fold",
       {{"e:\\" + a, "z:\\m"}},
       "e:\\" + dji + "\\x.btr",
       "e:\\" + dji + "\\x.btr"},
      {"a trail byte is compared", {{"e:\\" + a, "z:\\m"}}, "e:\\" + a + "\\x.btr", "z:\\m\\x.btr"},
      {"a trail byte 5C ends no component",
       {{"e:\\" + hyo, "z:\\m"}},
       "e:\\" + hyo + "x\\y.btr",
       "e:\\" + hyo + "x\\y.btr"},
      {"FROM ends in a trail byte 5C", {{"e:\\" + so, "z:\\m"}}, "e:\\" + so + "\\y.btr", "z:\\m\\y.btr"},
      {"trail bytes 5C stay in the rest", to_linux, "e:\\v4dat1\\" + hyo + "\\" + so + no + ".btr",
       "/srv/data/" + hyo + "/" + so + no + ".btr"},
      {"the first that matches wins", {{"e:\\v4", "z:\\a"}, {"e:\\v4dat1", "z:\\b"}}, "e:\\v4dat1\\x", "z:\\b\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapDrivePath({c.mappings, Cp932LeadBytes()}, c.path), c.mapped) << c.what;
  }
  // Where the paths are in a code page without double-byte characters
  // (Windows-1252), E9 is é and the '\\' after it a separator.
  EXPECT_EQ(MapDrivePath({{{"e:\\caf\xe9", "z:\\m"}}, LeadBytes()}, "e:\\CAF\xe9\\x.btr"), "z:\\m\\x.btr");
}

// A library that writes past the buffers it was offered: replay offers
// room beyond them and reports each overrun as a difference.
int16_t WBTRV32_CALLCONV OverrunningBtrcall(uint16_t, void*, void* data, int32_t* length, void* key,
                                           uint8_t key_length, int8_t key_number) {
  const int past = key_number;  // how far to write past each buffer
  if (data != nullptr) std::memset(data, 'd', static_cast<std::size_t>(*length + past));
  if (key != nullptr) std::memset(key, 'k', key_length + static_cast<std::size_t>(2 * past));
  return 0;
}

TEST(ReplayTest, ALibraryThatWritesPastItsBuffersIsADifference) {
  const std::string trace = "wbtrv32-call-trace 1\n"
                            "call pid=7 op=6 keynum=3 pos=1 klen=4 len=2 data=*2 key=*4 => "
                            "status=0 len=2 data=6464 key=6b6b6b6b\n"
                            "call pid=7 op=6 keynum=0 pos=1 klen=4 len=2 data=*2 key=*4 => "
                            "status=0 len=2 data=6464 key=6b6b6b6b\n"
                            "call pid=7 op=6 keynum=100 pos=1 klen=0 len=0 data= key= => "
                            "status=0 len=0 data= key=\n";
  std::FILE* out = std::tmpfile();
  TraceReader reader(NewMemoryFile(trace));
  ReplayResult result;
  std::string error;
  ASSERT_TRUE(Replay(&OverrunningBtrcall, &reader, DriveMap(), out, &result, &error)) << error;
  EXPECT_EQ(Contents(out),
            "call 1 (line 2, op 6): wrote 3 bytes past the data buffer\n"
            "call 1 (line 2, op 6): wrote 6 bytes past the key buffer\n"
            "call 3 (line 4, op 6): wrote 100 bytes past the data buffer\n"
            "call 3 (line 4, op 6): wrote 200 bytes past the key buffer\n");
  EXPECT_EQ(result.differences, 4u);
  std::fclose(out);
}

TEST(ReplayTest, StopsBeforeAnOperationOutsideOursAndAtADamagedLine) {
  const std::string write_call =
      "call pid=7 op=2 keynum=0 pos=1 klen=0 len=0 data= key= => status=0 len=0 data= key=\n";
  ReplayRun run = RunReplay(std::string(kTrace) + write_call, RecordedAnswers());
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error, "line 8: operation 2 is not replayed (only 0, 1, 6 and 12: a library may write with others)");
  EXPECT_EQ(run.result.calls, 5u);
  EXPECT_EQ(scripted::Calls().size(), 5u);

  run = RunReplay(std::string(kTrace) + "call pid=7 op=6\n", RecordedAnswers());
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error.substr(0, 7), "line 8:");
  EXPECT_EQ(run.result.calls, 5u);

  // A stale length beyond any buffer replay offers, recorded with the data
  // buffer cut: the library could write as far as it says.
  run = RunReplay(std::string(kTrace) +
                      "wbtrv32-call-trace 2\n"
                      "call proc=7 pid=7 op=0 keynum=0 pos=3 klen=1 len=2000000000 data=~ key=00~ => "
                      "status=0 len=2000000000 data=~ key=00~\n",
                  RecordedAnswers());
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error, "line 9: a data length of 2000000000 bytes is more than replay offers (16777216)");
  EXPECT_EQ(scripted::Calls().size(), 5u);
}

}  // namespace
}  // namespace btrvutil
