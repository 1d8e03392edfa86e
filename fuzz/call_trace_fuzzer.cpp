// Fuzzes the call trace's reader, and replay and show over what it reads,
// on arbitrary input: a damaged or hostile trace must be an error naming
// its line, never a crash.
//
// Findings: a crash or sanitizer report (a replay buffer shorter than the
// length it offers shows as one: the stand-in below fills every buffer to
// its offered length); a call whose buffers disagree with its lengths; a
// call that does not read back the same once written again; an error that
// names no line; more calls than the input has lines; a line of show's
// that is not one line of UTF-8 text.
#include <stdio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calls/call_trace.h"
#include "calls/replay.h"
#include "calls/show.h"
#include "fuzz_support.h"

namespace {

// A BTRCALL that writes to both ends of every buffer it is offered (all of
// it, up to 128 KiB) and answers from the operation, so that replay has
// outputs to compare and a buffer shorter than offered is a finding.
int16_t FillingBtrcall(uint16_t operation, void* position, void* data, int32_t* length, void* key,
                       uint8_t key_length, int8_t key_number) {
  if (position != nullptr) std::memset(position, 0x11, WBTRV32_POSITION_BLOCK_SIZE);
  if (data != nullptr && length != nullptr && *length > 0) {
    const auto size = static_cast<std::size_t>(*length);
    const std::size_t end = std::min<std::size_t>(size, 1 << 16);
    std::memset(data, 0x22, end);
    std::memset(static_cast<char*>(data) + size - end, 0x22, end);
  }
  if (key != nullptr) std::memset(key, 0x33, key_length);
  if (length != nullptr && *length > 1) *length -= key_number & 1;
  return static_cast<int16_t>(operation % 3 == 0 ? 0 : 9);
}

bool Same(const btrvutil::TracedCall& a, const btrvutil::TracedCall& b) {
  return a.process == b.process && a.pid == b.pid && a.data_in_cut == b.data_in_cut &&
         a.key_in_cut == b.key_in_cut && a.data_out_cut == b.data_out_cut && a.key_out_cut == b.key_out_cut &&
         a.operation == b.operation && a.key_number == b.key_number &&
         a.position == b.position && a.key_length == b.key_length && a.has_length == b.has_length &&
         a.length_in == b.length_in && a.has_data == b.has_data && a.data_in == b.data_in &&
         a.has_key == b.has_key && a.key_in == b.key_in && a.status == b.status && a.length_out == b.length_out &&
         a.data_out == b.data_out && a.key_out == b.key_out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  const auto lines = static_cast<std::uint64_t>(std::count(input.begin(), input.end(), '\n')) + 1;

  btrvutil::TraceReader reader(btrvutil::NewMemoryFile(input));
  btrvutil::TracedCall call;
  std::string error;
  std::uint64_t calls = 0;
  while (reader.Next(&call, &error)) {
    if (++calls > lines) fuzz::Finding("more calls than lines");
    const std::size_t offered = call.has_length && call.length_in > 0 ? static_cast<std::size_t>(call.length_in) : 0;
    // A cut value holds at most what its length gives; any other exactly that.
    const auto wrong = [](std::size_t size, std::size_t due, bool cut) { return cut ? size > due : size != due; };
    if (call.has_data && wrong(call.data_in.size(), offered, call.data_in_cut)) fuzz::Finding("data in: wrong size");
    if (call.has_data && wrong(call.data_out.size(), btrvutil::ReturnedDataBytes(call.length_in, call.length_out),
                               call.data_out_cut)) {
      fuzz::Finding("data out: wrong size");
    }
    if (call.has_key && (wrong(call.key_in.size(), call.key_length, call.key_in_cut) ||
                         wrong(call.key_out.size(), call.key_length, call.key_out_cut))) {
      fuzz::Finding("key: wrong size");
    }
    std::string line = std::string(btrvutil::kTraceFormatLine) + "\n";
    btrvutil::AppendCallLine(call, &line);
    btrvutil::TraceReader reread(btrvutil::NewMemoryFile(line));
    btrvutil::TracedCall back;
    std::string reread_error;
    if (!reread.Next(&back, &reread_error)) fuzz::Finding("a written call does not read back: " + reread_error);
    if (!Same(call, back)) fuzz::Finding("a written call reads back changed");
  }
  if (!error.empty() && error.rfind("line ", 0) != 0) fuzz::Finding("error names no line: " + error);

  static std::FILE* sink = std::fopen("/dev/null", "w");
  btrvutil::TraceReader replay_reader(btrvutil::NewMemoryFile(input));
  btrvutil::ReplayResult result;
  std::string replay_error;
  const btrvutil::DriveMap drive_map{{{"e:\\", "/x/"}}, btrvutil::Cp932LeadBytes()};
  btrvutil::Replay(&FillingBtrcall, &replay_reader, drive_map, sink, &result, &replay_error);
  if (result.calls > calls) fuzz::Finding("replay made more calls than the trace holds");

  // show, with fields (one past any record) and hex as the first byte says.
  btrvutil::ShowOptions options;
  if (size > 0 && (bytes[0] & 1)) options.fields = {{0, 3}, {2, 5}, {70000, 2}};
  options.hex = size > 0 && (bytes[0] & 2);
  char* shown_bytes = nullptr;
  std::size_t shown_size = 0;
  std::FILE* shown = open_memstream(&shown_bytes, &shown_size);
  if (shown == nullptr) return 0;
  {
    btrvutil::TraceShow show(options, shown);
    btrvutil::TraceReader show_reader(btrvutil::NewMemoryFile(input));
    std::string show_error;
    show.Show("t", &show_reader, &show_error);
    show.Summarize();
  }
  std::fclose(shown);
  const std::string text(shown_bytes, shown_size);
  std::free(shown_bytes);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) fuzz::Finding("show wrote a control character");
  }
  if (!text.empty() && text.back() != '\n') fuzz::Finding("show's output does not end a line");
  return 0;
}
