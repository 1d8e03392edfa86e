/*
 * Turns recorded calls into one printed line each, and totals them at the end. Show pulls a line
 * at a time from the TraceReader, numbers the calls, asks Selected or NoteInRange whether to
 * print, builds the text in the shared buffer line_ and hands it to Write. The counters, the
 * process table and the learned key lengths live in the object and are not reset between Show
 * calls, so call numbers run on from one trace to the next. Summarize prints what those counters
 * hold, so it belongs after the last Show. ParseCallRange stands apart and yields the two bounds
 * that the selection compares with.
 */
#include "calls/show.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "calls/status_text.h"
#include "wbtrv32/wbtrv32.h"

namespace btrvutil {
namespace {

// Spelled as bytes, so that the output is UTF-8 whatever character set the compiler assumes for
// the source.
constexpr char kArrow[] = "\xE2\x86\x92";  // →, U+2192

void AppendNumber(std::uint64_t value, std::string* out) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room here. It writes no
  // terminating NUL, hence the append up to result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out->append(buffer, result.ptr);
}

// The first column: a call's number, or a mark for another line, right
// aligned in three places.
void AppendColumn(std::string_view text, std::string* out) {
  // A longer text is not cut: call 1234 takes four places and pushes the rest of its line one to
  // the right.
  if (text.size() < 3) out->append(3 - text.size(), ' ');
  out->append(text);
  out->append("  ");
}

bool IsRead(std::uint16_t operation) {
  return operation == WBTRV32_OP_READ_FIRST ||
         operation == WBTRV32_OP_READ_NEXT;
}

// The length of the UTF-8 sequence at text[i], or 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  // The smallest code point that needs this many bytes. A smaller one is an overlong form and is
  // refused below: E0 80 80 decodes to 0, under 0x800.
  std::uint32_t least = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) length = 2, least = 0x80;
  if (c >= 0xE0 && c <= 0xEF) length = 3, least = 0x800;
  if (c >= 0xF0 && c <= 0xF4) length = 4, least = 0x10000;
  // Length is still 0 for a continuation byte (80 to BF) and for C0, C1 and F5 to FF. The second
  // test refuses a sequence that the end of the text cuts short, and keeps the loop below inside
  // the text.
  if (length == 0 || i + length > text.size()) return 0;
  // Drops the length marker from the lead byte: the mask is 1F, 0F or 07 for 2, 3 or 4 bytes. E2
  // 86 92 gives 2, then 2 << 6 | 6 = 0x86, then 0x86 << 6 | 0x12 = 0x2192.
  std::uint32_t code = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    code = code << 6 | (t & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

// Whether a comment is UTF-8 text without controls (the recorder writes
// paths as the system names them: UTF-8 on Linux).
bool IsUtf8Text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

// A side left out keeps its default, 1 or the largest number: "5" gives 5 to 5, "3-" gives 3 to
// the maximum, "-7" gives 1 to 7. "-" alone, "0" and "7-3" are refused. *first and *last are
// written even when the result is false, so use them only after true.
bool ParseCallRange(const std::string& text, std::uint64_t* first,
                    std::uint64_t* last, std::string* error) {
  const auto number = [](std::string_view digits, std::uint64_t* value) {
    if (digits.empty()) return false;
    const auto result =
        std::from_chars(digits.data(), digits.data() + digits.size(), *value);
    // The whole text must be digits: from_chars stops at the first other character, so "3-5-7"
    // fails because its second part, "5-7", is not read to the end. A number too large for 64 bits
    // fails through ec.
    return result.ec == std::errc() &&
           result.ptr == digits.data() + digits.size() && *value > 0;
  };
  const std::size_t dash = text.find('-');
  *first = 1;
  *last = std::numeric_limits<std::uint64_t>::max();
  bool ok;
  if (dash == std::string::npos) {
    ok = number(text, first);
    *last = *first;
  } else {
    const std::string_view from = std::string_view(text).substr(0, dash);
    const std::string_view to = std::string_view(text).substr(dash + 1);
    ok = !(from.empty() && to.empty()) &&
         (from.empty() || number(from, first)) &&
         (to.empty() || number(to, last)) && *first <= *last;
  }
  if (!ok) {
    *error =
        "--calls: expected N, N-M, N- or -M (calls numbered from 1, N "
        "not after M), got '" +
        text + "'";
  }
  return ok;
}

TraceShow::TraceShow(ShowOptions options, std::FILE* out)
    : options_(std::move(options)), out_(out) {}

// The stream's error flag stays set once a write has failed, so one call after several writes is
// enough. Output that stdio still holds in its buffer has not been tried yet and cannot show here.
bool TraceShow::written() const { return !std::ferror(out_); }

void TraceShow::Write(const std::string& line) {
  // Only the first failure's reason is kept, taken from errno before another call can change it.
  // Nothing is returned: Show asks written() after each line, while Heading and Summarize leave
  // that to their caller.
  if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() &&
      write_error_.empty()) {
    write_error_ = std::strerror(errno);
  }
}

// Expects calls_ to count this call already. The range, the operations and the statuses must all
// agree; within a list one match is enough, and an empty list lets everything through.
bool TraceShow::Selected(const TracedCall& call) const {
  if (calls_ < options_.first_call || calls_ > options_.last_call) return false;
  const auto& ops = options_.operations;
  if (!ops.empty() &&
      std::find(ops.begin(), ops.end(), call.operation) == ops.end())
    return false;
  const auto& statuses = options_.statuses;
  return statuses.empty() || std::find(statuses.begin(), statuses.end(),
                                       call.status) != statuses.end();
}

// With calls 3 to 5 selected, a note is shown while calls_ is 2 to 5: from just before call 3 to
// just after call 5. The operation and status filters do not touch notes.
bool TraceShow::NoteInRange() const {
  return calls_ + 1 >= options_.first_call && calls_ <= options_.last_call;
}

TraceShow::Process& TraceShow::ProcessOf(const TracedCall& call) {
  // Keyed by the trace's process identity, not by the pid, which two processes may share. Show
  // comes here only for selected calls, so the order, the ordinals and the summary's process count
  // cover the processes with a call shown. The reference returned stays valid when the table
  // grows.
  const auto [it, added] = processes_.try_emplace(call.process);
  if (added) {
    it->second.pid = call.pid;
    it->second.ordinal = ++processes_of_pid_[call.pid];
    process_order_.push_back(call.process);
  }
  return it->second;
}

// "pid 7663", and "pid 7663#2" for a second process that had the same pid
// (the system reused it).
void TraceShow::AppendProcess(const Process& process, std::string* line) const {
  line->append("pid ");
  AppendNumber(process.pid, line);
  if (process.ordinal > 1) {
    line->push_back('#');
    AppendNumber(process.ordinal, line);
  }
}

void TraceShow::AppendValue(std::string_view name, std::string_view bytes,
                            bool cut, std::string* line,
                            std::size_t left_as_they_were) {
  line->append("  ");
  line->append(name);
  line->push_back(' ');
  text_.AppendQuoted(bytes, line);
  if (cut) line->append(" (cut)");
  if (left_as_they_were > 0) {
    line->append(" (+");
    AppendNumber(left_as_they_were, line);
    line->append(" bytes left as they were)");
  }
  if (options_.hex) {
    line->append(" [hex ");
    // The hex stops at TrimmedLength, while the quoted text above is given all the bytes.
    ValueText::AppendHex(bytes.substr(0, TrimmedLength(bytes)), line);
    line->push_back(']');
  }
}

void TraceShow::AppendRecord(std::string_view bytes, bool cut,
                             std::string* line) {
  if (options_.fields.empty()) {
    AppendValue("record", bytes, cut, line);
    return;
  }
  line->append("  record ");
  for (std::size_t i = 0; i < options_.fields.size(); ++i) {
    const Span& field = options_.fields[i];
    if (i > 0) line->append(" | ");
    // substr throws when the offset lies beyond the end, so a field that starts there becomes an
    // empty value and still keeps its place between the bars. A field that only runs over the end
    // is shortened: offset 90, length 10 in a 96-byte record gives 6 bytes.
    const std::string_view value =
        field.offset < bytes.size() ? bytes.substr(field.offset, field.length)
                                    : std::string_view();
    line->push_back('"');
    text_.Append(value.substr(0, TrimmedLength(value)), line);
    line->push_back('"');
  }
  if (cut) line->append(" (cut)");
  // The hex is that of the whole record, once, not of the chosen fields.
  if (options_.hex) {
    line->append(" [hex ");
    ValueText::AppendHex(bytes.substr(0, TrimmedLength(bytes)), line);
    line->push_back(']');
  }
}

// A read writes the key value into the first bytes of the key buffer and
// leaves the rest as it was, which a program may have filled with anything
// (the path of its open): the key shown is what the reads on this block and
// key number have written, the most bytes that any of them changed (the
// whole buffer while none has changed any).
void TraceShow::AppendReadKey(const TracedCall& call, std::string* line) {
  const std::string_view before = call.key_in;
  const std::string_view after = call.key_out;
  // Starts at 0 for a new block and key number, and only grows. The reference writes straight into
  // the map, so what this read teaches holds for the later ones.
  std::size_t& length =
      key_lengths_[{call.process, call.position, call.key_number}];
  // Only a change beyond the length known so far lengthens it (most reads
  // change none there: compared at once, not byte by byte).
  const std::size_t common = std::min(before.size(), after.size());
  // Bytes beyond the end of the recorded input have nothing to be compared with, so the whole
  // output counts as written.
  if (after.size() > before.size()) {
    length = std::max(length, after.size());
  } else if (length < common &&
             before.substr(length) != after.substr(length, common - length)) {
    // Walks back from the end to the last byte that changed. ABCDEFGH before and 0110EFGH after
    // gives 4, and the key shows as 0110 with 4 bytes left as they were. A next read that turns
    // 0110 into 0111 changes nothing beyond 4, so the length stays.
    std::size_t changed = common;
    while (changed > length && before[changed - 1] == after[changed - 1])
      --changed;
    length = changed;
  }
  // An earlier read may have had a longer buffer than this one. Without the min, substr would
  // throw on a start beyond the end.
  const std::string_view rest = after.substr(std::min(length, after.size()));
  // The length 2 is given because the set holds a NUL, at which a plain literal would end. A rest
  // of only spaces and NULs, or no rest at all, is not worth counting, so the buffer is then
  // passed on whole.
  const bool blank = rest.find_first_not_of(std::string_view(" \0", 2)) ==
                     std::string_view::npos;
  if (length == 0 || blank) {
    AppendValue("key", after, call.key_out_cut, line);
  } else {
    AppendValue("key", after.substr(0, length), call.key_out_cut, line,
                rest.size());
  }
}

// "  3  pid 7663  get next   key 1  block 1  → 0 (success)  96 bytes  key
// "011003"  record "..."": what the call was handed before the arrow, what
// came back after it.
void TraceShow::AppendCall(const TracedCall& call, const Process& process,
                           std::string* line) {
  char number[24];
  const auto end = std::to_chars(number, number + sizeof number, calls_).ptr;
  AppendColumn(std::string_view(number, static_cast<std::size_t>(end - number)),
               line);
  AppendProcess(process, line);
  line->append("  ");
  const std::string_view name = OperationName(call.operation);
  const std::size_t start = line->size();
  if (name.empty()) {
    line->append("op ");
    AppendNumber(call.operation, line);
  } else {
    line->append(name);
  }
  // Pads the operation to nine places so that the key column lines up; a longer name just pushes
  // it to the right.
  if (line->size() - start < 9) line->append(9 - (line->size() - start), ' ');
  line->append("  key ");
  // Not AppendNumber, which takes an unsigned value: a key number of -1 would come out as
  // 18446744073709551615.
  line->append(std::to_string(call.key_number));
  line->append("  block ");
  AppendNumber(call.position, line);

  const bool known = !name.empty();
  if (call.operation == WBTRV32_OP_OPEN) {
    if (call.has_key) {
      const std::string_view key = call.key_in;
      // The path ends at the first NUL; what follows in the key buffer is not part of it. Without
      // a NUL, find returns npos and the min takes the whole buffer.
      AppendValue("path", key.substr(0, std::min(key.find('\0'), key.size())),
                  false, line);
    }
  } else if (!known) {
    if (call.has_length) {
      line->append("  length ");
      line->append(std::to_string(call.length_in));
    }
    // A value both cut and empty has none of its bytes in the trace, so it is left out rather than
    // shown as an empty string. An empty value that was not cut is shown.
    if (call.has_data && !(call.data_in_cut && call.data_in.empty()))
      AppendValue("data", call.data_in, call.data_in_cut, line);
    if (call.has_key && !(call.key_in_cut && call.key_in.empty()))
      AppendValue("key", call.key_in, call.key_in_cut, line);
  }

  line->append("  ");
  line->append(kArrow);
  line->push_back(' ');
  line->append(NumberAndMeaning(call.status));

  // A read shows its outputs only on status 0, an operation without a name shows them whatever its
  // status, and other named operations, such as open, end at the status.
  if (IsRead(call.operation) ? call.status == 0 : !known) {
    if (call.has_length) {
      line->append("  ");
      line->append(std::to_string(call.length_out));
      line->append(call.length_out == 1 ? " byte" : " bytes");
    }
    if (call.has_key && !(call.key_out_cut && call.key_out.empty())) {
      if (known) {
        AppendReadKey(call, line);
      } else {
        AppendValue("key", call.key_out, call.key_out_cut, line);
      }
    }
    if (call.has_data && !(call.data_out_cut && call.data_out.empty())) {
      if (known) {
        AppendRecord(call.data_out, call.data_out_cut, line);
      } else {
        AppendValue("data", call.data_out, call.data_out_cut, line);
      }
    }
  }
}

void TraceShow::AppendNote(const TraceNote& note, std::string* line) {
  AppendColumn("#", line);
  std::string_view text = note.text;
  // Drops one space only, so further indentation in the comment survives.
  if (!text.empty() && text[0] == ' ') text.remove_prefix(1);
  // UTF-8 text goes out byte for byte, so a path with accents stays readable. Other text takes the
  // same conversion as keys and records.
  if (IsUtf8Text(text)) {
    line->append(text);
  } else {
    text_.Append(text, line);
  }
}

void TraceShow::Heading(const std::string& text) {
  line_.clear();
  AppendColumn("==", &line_);
  line_.append(text);
  line_.push_back('\n');
  Write(line_);
}

bool TraceShow::Show(const std::string& name, TraceReader* trace,
                     std::string* error) {
  TracedCall call;
  TraceNote note;
  for (;;) {
    line_.clear();
    const TraceLineKind kind = trace->Read(&call, &note, error);
    switch (kind) {
      case TraceLineKind::kCall: {
        // Counted before the selection, because Selected compares calls_ and AppendCall prints it.
        // Calls left out still use up a number, so a number means the same call under every
        // selection.
        ++calls_;
        // Goes on to the next trace line, past the write below. Reading does not stop after
        // last_call either, so the total and the damaged lines cover the whole trace.
        if (!Selected(call)) continue;
        ++shown_;
        ++by_operation_[call.operation];
        ++by_status_[call.status];
        Process& process = ProcessOf(call);
        ++process.calls;
        AppendCall(call, process, &line_);
        break;
      }
      case TraceLineKind::kComment:
        if (!NoteInRange()) continue;
        ++comments_;
        AppendNote(note, &line_);
        break;
      case TraceLineKind::kLost:
        if (!NoteInRange()) continue;
        // Counts lines, not calls: a line that reports 5 lost calls adds 1.
        ++lost_;
        AppendColumn("-", &line_);
        AppendNumber(note.calls, &line_);
        line_.append(note.calls == 1 ? " call" : " calls");
        line_.append(" of pid ");
        AppendNumber(note.pid, &line_);
        line_.append(" not recorded here (its trace could not be written)");
        break;
      case TraceLineKind::kDamaged:
      case TraceLineKind::kUnreadable:
        // Shown wherever it stands, whatever the selection: a damaged line
        // may have been a call that it would show.
        if (damaged_++ == 0) first_problem_ = name + ": " + *error;
        AppendColumn("!", &line_);
        line_.append(*error);
        break;
      case TraceLineKind::kEnd: return true;
    }
    line_.push_back('\n');
    Write(line_);
    // Tested only after the line is written, so that the reader sees where the trace broke off,
    // and before the write check, so that *error keeps the trace's own problem.
    if (kind == TraceLineKind::kUnreadable) return false;
    if (!written()) {
      *error = "cannot write the output";
      return false;
    }
  }
}

void TraceShow::Summarize() {
  std::string& s = line_;
  s.clear();
  s.append("-- ");
  AppendNumber(shown_, &s);
  s.append(shown_ == 1 ? " call" : " calls");
  // Without a selection the two counts agree and the line says "340 calls"; otherwise it says "12
  // calls shown of 340".
  if (shown_ != calls_) {
    s.append(" shown of ");
    AppendNumber(calls_, &s);
  }
  s.append(", ");
  AppendNumber(process_order_.size(), &s);
  s.append(process_order_.size() == 1 ? " process" : " processes");
  if (lost_ > 0) {
    s.append(", ");
    AppendNumber(lost_, &s);
    s.append(lost_ == 1 ? " lost line" : " lost lines");
  }
  if (damaged_ > 0) {
    s.append(", ");
    AppendNumber(damaged_, &s);
    s.append(damaged_ == 1 ? " damaged line" : " damaged lines");
  }
  s.push_back('\n');
  // Show fills both maps for the same calls, so this one test serves for the statuses too. Being
  // ordered maps, they list operations and statuses by ascending number.
  if (!by_operation_.empty()) {
    s.append("   by operation:");
    const char* separator = " ";
    for (const auto& [operation, count] : by_operation_) {
      s.append(separator);
      separator = ", ";
      const std::string_view name = OperationName(operation);
      if (name.empty()) {
        s.append("op ");
        AppendNumber(operation, &s);
      } else {
        s.append(name);
      }
      s.append(": ");
      AppendNumber(count, &s);
    }
    s.append("\n   by status:");
    separator = " ";
    for (const auto& [status, count] : by_status_) {
      s.append(separator);
      separator = ", ";
      s.append(NumberAndMeaning(status));
      s.append(": ");
      AppendNumber(count, &s);
    }
    s.push_back('\n');
  }
  for (const std::uint64_t id : process_order_) {
    // ProcessOf adds an id to the table and to the order together and nothing removes one, so at()
    // finds each.
    const Process& process = processes_.at(id);
    s.append("   ");
    AppendProcess(process, &s);
    s.append(" (id ");
    static const char digits[] = "0123456789abcdef";
    // Sixteen digits from the highest four bits down, leading zeros kept: 0x2a ends in 2a after
    // fourteen zeros. The shift must be signed, since the loop ends when it reaches -4.
    for (int shift = 60; shift >= 0; shift -= 4)
      s.push_back(digits[id >> shift & 0xF]);
    s.append("): ");
    AppendNumber(process.calls, &s);
    s.append(process.calls == 1 ? " call\n" : " calls\n");
  }
  Write(s);
}

}  // namespace btrvutil
