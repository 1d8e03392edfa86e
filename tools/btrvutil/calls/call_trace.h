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
// format's name and its version.
inline constexpr std::string_view kTraceFormatName = "wbtrv32-call-trace";
inline constexpr int kTraceVersion = 1;
inline constexpr std::string_view kTraceFormatLine = "wbtrv32-call-trace 1";

// The reader refuses a buffer longer than this (a data length of 16 MiB is
// far beyond any record a program reads; a larger one in a trace is damage).
inline constexpr std::int32_t kMaxTraceBufferLength = 16 << 20;

// One recorded call. A pointer that the caller passed as null is recorded
// as absent (has_* false).
struct TracedCall {
  std::uint64_t process = 0;  // the recording process's id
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
  bool has_key = false;
  std::string key_in;  // key_length bytes

  // What came back.
  std::int16_t status = 0;
  std::int32_t length_out = 0;  // meaningful with has_length
  std::string data_out;  // the first min(max(length_out, 0), max(length_in, 0))
                         // bytes, with has_data
  std::string key_out;   // key_length bytes, with has_key
};

// How many bytes of the data buffer a call's outputs cover: the returned
// length, bounded by the offered one.
std::size_t ReturnedDataBytes(std::int32_t length_in, std::int32_t length_out);

// The text of one call: the line "call ..." without its newline.
// `data_out` and `key_out` must already hold what came back.
void AppendCallLine(const TracedCall& call, std::string* line);

// Appends `bytes` in the trace's byte notation: hex pairs, with a trailing
// run of zero bytes written as "*COUNT".
void AppendTraceBytes(std::string_view bytes, std::string* out);

// Reads a trace one call at a time. Lines are numbered from 1.
class TraceReader {
 public:
  explicit TraceReader(std::unique_ptr<ReadableFile> file);

  // Reads the next call into *call: true with it, false at the end of the
  // trace (error empty) or on a line it cannot read, or cannot read at all
  // (*error is "line N: what is wrong").
  bool Next(TracedCall* call, std::string* error);

  // The line the last call came from.
  std::uint64_t line_number() const { return lines_.line_number(); }

 private:
  bool ParseCall(std::string_view line, TracedCall* call, std::string* error);

  LineReader lines_;
  bool started_ = false;
};

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_CALLS_CALL_TRACE_H_
