// btrvutil replay's work: a trace's calls made again against a BTRCALL
// library, and every way its answers differ from the recorded ones.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_CALLS_REPLAY_H_
#define BTRVTEST_TOOLS_BTRVUTIL_CALLS_REPLAY_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "calls/call_trace.h"
#include "system/env.h"

namespace btrvutil {

// --drive-map FROM=TO: an open whose path starts with FROM (ASCII letters
// compared without case) opens TO followed by the rest of the path; when TO
// holds a '/' and no '\', the rest's backslashes become slashes.
struct DriveMapping {
  std::string from;
  std::string to;
};

// Parses "FROM=TO" (FROM not empty). False with *error otherwise.
bool ParseDriveMapping(const std::string& text, DriveMapping* mapping,
                       std::string* error);

struct ReplayResult {
  std::uint64_t calls = 0;
  std::uint64_t differences = 0;
};

// Makes each call that `trace` yields against `btrcall`, with the recorded
// inputs and one position block for each recorded block identity (per
// recording process), and writes one line to `out` for each output that
// differs from the recorded one: status, data length, data bytes, key bytes,
// and a write past a buffer (each is offered with room and a guard beyond
// its length). Only the operations of our interface (0, 1, 6, 12) are made:
// a trace with any other, which might write through a library that has it,
// stops the replay before that call, and so does a data length beyond
// kMaxTraceBufferLength (a stale one), for which replay has no buffer.
// Returns false with *error ("line N: ...") on such a call and on a trace
// line it cannot read; *result counts what was done.
bool Replay(BtrcallFunction btrcall, TraceReader* trace,
            const std::vector<DriveMapping>& drive_map, std::FILE* out,
            ReplayResult* result, std::string* error);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_CALLS_REPLAY_H_
