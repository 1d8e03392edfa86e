// The call trace: the recorder's text record of BTRCALL calls, which replay
// reads back. TRACE-FORMAT.md describes the format; this is its one reader
// and its one writer.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_CALLS_CALL_TRACE_H_
#define BTRVTEST_TOOLS_BTRVUTIL_CALLS_CALL_TRACE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "system/line_reader.h"

namespace btrvutil {

// The first line of every trace, and of every process's part of one: the
// format's name and its version. The writer writes version 2; the reader
// reads versions 1 and 2.
inline constexpr std::string_view kTraceFormatName = "wbtrv32-call-trace";
inline constexpr std::string_view kTraceFormatLine = "wbtrv32-call-trace 2";

// The reader refuses a buffer longer than this (a data length of 16 MiB is
// far beyond any record a program reads; a larger one in a trace is damage,
// but for a stale length with a cut data buffer, which replay stops at).
inline constexpr std::int32_t kMaxTraceBufferLength = 16 << 20;

// One recorded call. A pointer that the caller passed as null is recorded
// as absent (has_* false). A buffer of which the recorder copied only the
// first bytes (the rest the call neither reads nor writes) is cut (*_cut):
// it holds fewer bytes than its length gives.
struct TracedCall {
  // The recording process: its random id (version 2; its pid in a
  // version 1 trace). Calls of different processes never share a block.
  std::uint64_t process = 0;
  std::uint64_t pid = 0;  // the system's id of it, for people
  std::uint16_t operation = 0;
  std::int8_t key_number = 0;
  std::uint32_t position =
      0;  // 0: null; else the n-th distinct block the process used
  std::uint8_t key_length = 0;

  // What the caller handed in.
  bool has_length = false;
  std::int32_t length_in = 0;
  bool has_data = false;
  std::string data_in;  // max(length_in, 0) bytes (none without a length)
  bool data_in_cut = false;
  bool has_key = false;
  std::string key_in;  // key_length bytes
  bool key_in_cut = false;

  // What came back.
  std::int16_t status = 0;
  std::int32_t length_out = 0;  // meaningful with has_length
  std::string data_out;  // the first min(max(length_out, 0), max(length_in, 0))
                         // bytes, with has_data
  bool data_out_cut = false;
  std::string key_out;  // key_length bytes, with has_key
  bool key_out_cut = false;
};

// How many bytes of the data buffer a call offers: its length, none for a
// negative one (or none at all: TracedCall holds 0 then).
std::size_t OfferedDataBytes(std::int32_t length_in);

// How many bytes of the data buffer a call's outputs cover: the returned
// length, bounded by the offered one.
std::size_t ReturnedDataBytes(std::int32_t length_in, std::int32_t length_out);

// The text of one call: the line "call ..." without its newline.
// `data_out` and `key_out` must already hold what came back.
void AppendCallLine(const TracedCall& call, std::string* line);

// The line that says where `calls` calls of a process were not recorded
// (its trace could not be written), without its newline.
void AppendLostLine(std::uint64_t process, std::uint64_t pid,
                    std::uint64_t calls, std::string* line);

// The comment that follows a process's version line: "# process PID (id
// ID): " and `what` (its target, or why it has none), without a newline.
void AppendProcessComment(std::uint64_t process, std::uint64_t pid,
                          std::string_view what, std::string* line);

// Appends `bytes` in the trace's byte notation: hex pairs, with a trailing
// run of zero bytes written as "*COUNT", and "~" after a cut value.
void AppendTraceBytes(std::string_view bytes, bool cut, std::string* out);

// What a line of a trace held, for a reader that shows every line (show).
enum class TraceLineKind {
  kCall,        // a call, in *call
  kComment,     // a comment, its text after '#' in TraceNote::text
  kLost,        // calls not recorded here: TraceNote's process, pid, calls
  kDamaged,     // a line that cannot be read; the lines after it can be
  kUnreadable,  // the trace cannot be read on (a read error, a line too
                // long, not a trace at all)
  kEnd,
};

// A comment or a `lost` line.
struct TraceNote {
  std::string text;  // a comment's text, without its '#'
  std::uint64_t process = 0;
  std::uint64_t pid = 0;
  std::uint64_t calls = 0;
};

// Reads a trace one call at a time. Lines are numbered from 1.
class TraceReader {
 public:
  explicit TraceReader(std::unique_ptr<ReadableFile> file);

  // Reads the next line that holds something: a call into *call, a comment
  // or a `lost` line into *note; *error ("line N: what is wrong") with
  // kDamaged and kUnreadable. After kDamaged the reading goes on at the
  // next line; the calls of a part whose version this reader does not know
  // are skipped (its version line is the damaged one).
  TraceLineKind Read(TracedCall* call, TraceNote* note, std::string* error);

  // Reads the next call into *call: true with it, false at the end of the
  // trace (error empty) or on a line it cannot read, or cannot read at all,
  // or where the trace says that calls were not recorded (*error is "line
  // N: what is wrong").
  bool Next(TracedCall* call, std::string* error);

  // The line the last call came from.
  std::uint64_t line_number() const { return lines_.line_number(); }

 private:
  bool ParseCall(std::string_view line, TracedCall* call, std::string* error);

  LineReader lines_;
  // Of the part being read; 0 before the first, -1 in a part of a version
  // this reader does not know.
  int version_ = 0;
};

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_CALLS_CALL_TRACE_H_
