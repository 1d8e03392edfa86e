// btrvutil replay's work: a trace's calls made again against a BTRCALL
// library, and every way its answers differ from the recorded ones.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_CALLS_REPLAY_H_
#define BTRVTEST_TOOLS_BTRVUTIL_CALLS_REPLAY_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_trace.h"
#include "system/env.h"

namespace btrvutil {

// --drive-map FROM=TO: an open whose path starts with FROM's components
// opens TO followed by the rest of the path; when TO holds a '/' and no
// '\', the rest's backslashes become slashes.
struct DriveMapping {
  std::string from;
  std::string to;
};

// The mappings, the first that matches winning, and how a path's bytes make
// characters. A path is walked character by character, never byte by byte:
// a double-byte character (one of `lead_bytes` and the byte after it) is
// compared whole and kept whole, so that its second byte, which in code
// page 932 may be '\' (表, ソ, 能) or an ASCII letter (ア is 83 41), is never
// a separator, a folded letter or a slash. FROM matches whole components:
// '\' and '/' alike separate them, ASCII letters match in either case and
// every other character only itself; "e:\v4dat1" matches "e:\v4dat1" and
// "E:\V4DAT1\x.btr", not "e:\v4dat10\x.btr".
struct DriveMap {
  std::vector<DriveMapping> mappings;
  LeadBytes lead_bytes;
};

// The path that an open of `path` opens under `map`: rewritten by the
// first mapping that matches, else `path` itself.
std::string MapDrivePath(const DriveMap& map, std::string_view path);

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
            const DriveMap& drive_map, std::FILE* out, ReplayResult* result,
            std::string* error);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_CALLS_REPLAY_H_
