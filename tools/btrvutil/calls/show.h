// btrvutil show's work: each line of a trace as a line that people read,
// and a summary of the whole. It reads a trace as it goes, whatever its
// length: only the counts of the summary grow, with the operations,
// statuses and processes the trace holds.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_CALLS_SHOW_H_
#define BTRVTEST_TOOLS_BTRVUTIL_CALLS_SHOW_H_

#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "calls/call_text.h"
#include "calls/call_trace.h"
#include "formats/record_input.h"

namespace btrvutil {

struct ShowOptions {
  // The record as these fields (OFFSET:LENGTH) rather than whole.
  std::vector<Span> fields;
  // The bytes in hex beside each value's text.
  bool hex = false;
  // Which calls to show: numbers first_call to last_call (from 1, in the
  // order shown), with any of `operations` and any of `statuses` (empty:
  // any). The summary counts the calls shown.
  std::uint64_t first_call = 1;
  std::uint64_t last_call = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint16_t> operations;
  std::vector<std::int16_t> statuses;
};

class TraceShow {
 public:
  TraceShow(ShowOptions options, std::FILE* out);

  // Shows every line of `trace` that holds something: calls, comments,
  // `lost` lines, and each damaged line as "!  line N: what is wrong", then
  // reads on. False where the trace cannot be read on, with *error ("line
  // N: ..."); that line is shown too. `name` names the trace in
  // first_problem().
  bool Show(const std::string& name, TraceReader* trace, std::string* error);

  // A line of its own, for the name of each of several traces.
  void Heading(const std::string& text);

  // The summary: calls by operation and by status, and the processes.
  void Summarize();

  // Lines that could not be read (each shown with '!'), and the first of
  // them: "TRACE: line N: what is wrong".
  std::uint64_t damaged_lines() const { return damaged_; }
  const std::string& first_problem() const { return first_problem_; }
  // Whether `out` could be written to so far; if not, the system's reason.
  bool written() const;
  const std::string& write_error() const { return write_error_; }

 private:
  struct Process {
    std::uint64_t pid = 0;
    std::uint32_t ordinal = 1;  // 2 for the second process of its pid...
    std::uint64_t calls = 0;    // shown
  };

  bool Selected(const TracedCall& call) const;
  // Whether a line that stands after call `calls_` is within --calls.
  bool NoteInRange() const;
  Process& ProcessOf(const TracedCall& call);
  void AppendProcess(const Process& process, std::string* line) const;
  void AppendValue(std::string_view name, std::string_view bytes, bool cut,
                   std::string* line, std::size_t left_as_they_were = 0);
  void AppendReadKey(const TracedCall& call, std::string* line);
  void AppendRecord(std::string_view bytes, bool cut, std::string* line);
  void AppendCall(const TracedCall& call, const Process& process,
                  std::string* line);
  void AppendNote(const TraceNote& note, std::string* line);
  void Write(const std::string& line);

  ShowOptions options_;
  std::FILE* out_;
  ValueText text_;
  std::string line_;
  std::uint64_t calls_ = 0;  // read so far
  std::uint64_t shown_ = 0;
  std::uint64_t comments_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t damaged_ = 0;
  std::string first_problem_;
  std::string write_error_;
  std::map<std::uint16_t, std::uint64_t> by_operation_;
  std::map<std::int16_t, std::uint64_t> by_status_;
  std::unordered_map<std::uint64_t, Process> processes_;
  std::vector<std::uint64_t> process_order_;  // as first seen
  std::unordered_map<std::uint64_t, std::uint32_t> processes_of_pid_;
  // The length of the key value that the reads of a process's block on a
  // key number have written so far (the trace holds the key buffer whole).
  std::map<std::tuple<std::uint64_t, std::uint32_t, std::int8_t>, std::size_t>
      key_lengths_;
};

// Parses --calls: "N", "N-M", "N-" or "-M" (calls from 1). False with
// *error otherwise.
bool ParseCallRange(const std::string& text, std::uint64_t* first,
                    std::uint64_t* last, std::string* error);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_CALLS_SHOW_H_
