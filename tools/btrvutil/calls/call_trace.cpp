/*
 * Turns a TracedCall into one line of trace text and back. The Append functions write the words of
 * a line in a fixed order. TraceReader::Read fetches lines, follows the version lines in version_
 * and passes call lines to ParseCall, which takes the same words strictly left to right through
 * Fields. Next wraps Read for callers that want calls only. Writer and parser share no table of
 * the fields, so a change to a word's name, order or notation has to be made on both sides.
 */
#include "calls/call_trace.h"

#include <charconv>
#include <limits>
#include <vector>

namespace btrvutil {
namespace {

// A call line holds at most four buffers of kMaxTraceBufferLength bytes
// (data and key, in and out, keys being far shorter), two hex digits each.
constexpr std::size_t kMaxLineLength = 4u * kMaxTraceBufferLength + 4096;

constexpr char kHexDigits[] = "0123456789abcdef";

// 24 characters hold the longest value, -9223372036854775808 with its 20, so to_chars cannot run
// out of room and its error code is not looked at.
void AppendNumber(long long value, std::string* out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out->append(buffer, result.ptr);
}

// Gives -1 for a character that is no hex digit. Upper case is read too, though the writer uses
// small letters only.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A process id: 1 to 16 hex digits.
bool ParseHex64(std::string_view text, std::uint64_t* value) {
  // The cap keeps the shift below from losing bits: 16 digits of 4 bits fill the 64 exactly.
  if (text.empty() || text.size() > 16) return false;
  *value = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0) return false;
    *value = *value << 4 | static_cast<std::uint64_t>(digit);
  }
  return true;
}

// The type of `value` sets the range: for a std::uint16_t, "65535" passes while "65536" and "-1"
// fail.
template <typename T>
bool ParseInteger(std::string_view text, T* value) {
  if (text.empty()) return false;
  // "0" passes and "007" does not.
  if (text.size() > 1 && text[0] == '0')
    return false;  // one spelling per number
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), *value);
  // Both tests are needed: `ec` reports a missing digit or a value out of range, the pointer
  // reports characters left over, as in "12x".
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Text from a trace as a message may show it: printable ASCII, at most 24
// characters.
std::string Printable(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 24))
    shown.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  if (text.size() > 24) shown += "...";
  return shown;
}

// Splits `line` at single spaces into words.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // `<=` lets a line that ends in a space give a last, empty word. Empty words are kept, so a
  // doubled space shifts the words after it and the line is refused instead of being read
  // leniently.
  while (start <= line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Field parsing for one line; the first failure wins.
class Fields {
 public:
  // The words are views into the line, so the line's memory must stay unchanged while this object
  // is in use.
  Fields(std::vector<std::string_view> words, std::string* error)
      : words_(std::move(words)), error_(error) {}

  // The value of the next word, which must be "name=value".
  bool Take(std::string_view name, std::string_view* value) {
    if (next_ >= words_.size())
      return Fail("'" + std::string(name) + "=' missing");
    const std::string_view word = words_[next_];
    // The size test comes first because word[name.size()] is read after it. A bare "len" fails
    // here; "len=" passes with an empty value, which the number parsers refuse but Bytes takes as
    // a buffer of no bytes.
    if (word.size() <= name.size() || word.substr(0, name.size()) != name ||
        word[name.size()] != '=') {
      return Fail("expected '" + std::string(name) + "=' at word " +
                  std::to_string(next_ + 1));
    }
    // Moves on only after a match, so a failure message counts the word that did not fit.
    ++next_;
    *value = word.substr(name.size() + 1);
    return true;
  }

  bool Literal(std::string_view text) {
    if (next_ >= words_.size() || words_[next_] != text) {
      return Fail("expected '" + std::string(text) + "' at word " +
                  std::to_string(next_ + 1));
    }
    ++next_;
    return true;
  }

  bool Hex64(std::string_view name, std::uint64_t* value) {
    std::string_view text;
    if (!Take(name, &text)) return false;
    if (!ParseHex64(text, value))
      return Fail(std::string(name) + ": not 1 to 16 hex digits: '" +
                  Printable(text) + "'");
    return true;
  }

  template <typename T>
  bool Integer(std::string_view name, T* value) {
    std::string_view text;
    if (!Take(name, &text)) return false;
    if (!ParseInteger(text, value))
      return Fail(std::string(name) + ": not a number in range: '" +
                  Printable(text) + "'");
    return true;
  }

  // A length that may be "-" (a null pointer).
  bool Length(std::string_view name, bool* present, std::int32_t* value) {
    std::string_view text;
    if (!Take(name, &text)) return false;
    *present = text != "-";
    *value = 0;
    // A null pointer leaves 0 in *value, which makes the expected size of the data buffer 0 as
    // well.
    if (!*present) return true;
    if (!ParseInteger(text, value))
      return Fail(std::string(name) + ": not a number in range: '" +
                  Printable(text) + "'");
    return true;
  }

  // Bytes in the trace's notation, exactly `expected` of them, or at most
  // that many in a cut value (ending in "~", with `cut` given); "-" for a
  // null pointer.
  bool Bytes(std::string_view name, std::size_t expected, bool* present,
             std::string* bytes, bool* cut = nullptr) {
    std::string_view text;
    if (!Take(name, &text)) return false;
    *present = text != "-";
    // Neither *bytes nor *cut is touched for a null pointer. ParseCall therefore resets the cut
    // flags beforehand and clears the strings afterwards.
    if (!*present) return true;
    // Without `cut` a final "~" stays in the text, and one of the checks below refuses it.
    const bool is_cut = cut != nullptr && !text.empty() && text.back() == '~';
    if (is_cut) text.remove_suffix(1);
    if (cut != nullptr) *cut = is_cut;
    const std::size_t star = text.find('*');
    // With no star, `star` is npos and the whole text is hex. "4142*3" splits into "4142" and a
    // run of 3: the bytes 41 42 00 00 00, a count of 5.
    const std::string_view hex = text.substr(0, star);
    std::size_t zeros = 0;
    if (star != std::string_view::npos) {
      std::uint32_t count = 0;
      // The run is bounded before it is added to the count or used as a size to allocate. A run of
      // 0 is refused because the writer leaves the star out then.
      if (!ParseInteger(text.substr(star + 1), &count) || count == 0 ||
          count > static_cast<std::uint32_t>(kMaxTraceBufferLength)) {
        return Fail(std::string(name) + ": bad zero run '" +
                    Printable(text.substr(star)) + "'");
      }
      zeros = count;
    }
    if (hex.size() % 2 != 0)
      return Fail(std::string(name) + ": odd number of hex digits");
    const std::size_t count = hex.size() / 2 + zeros;
    // Tested before anything is reserved, so a count that does not match the call's lengths costs
    // no memory.
    if (is_cut ? count > expected : count != expected) {
      return Fail(std::string(name) + ": " + std::to_string(count) +
                  " bytes where " + (is_cut ? "at most " : "") +
                  std::to_string(expected) + " are due");
    }
    bytes->clear();
    bytes->reserve(count);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const int high = HexValue(hex[i]);
      const int low = HexValue(hex[i + 1]);
      if (high < 0 || low < 0)
        return Fail(std::string(name) + ": not hex: '" +
                    Printable(hex.substr(i, 2)) + "'");
      bytes->push_back(static_cast<char>(high * 16 + low));
    }
    bytes->append(zeros, '\0');
    return true;
  }

  // Whether the next word is a cut value ("name=...~").
  bool NextIsCut() const {
    // Looks ahead without taking the word: ParseCall must judge a length by whether the data value
    // after it is cut.
    return next_ < words_.size() && !words_[next_].empty() &&
           words_[next_].back() == '~';
  }

  bool End() {
    if (next_ != words_.size())
      return Fail("unexpected '" + Printable(words_[next_]) + "' at word " +
                  std::to_string(next_ + 1));
    return true;
  }

  // Returns false so that callers can pass the failure straight up. They stop at the first one,
  // which keeps a later message from replacing it.
  bool Fail(const std::string& text) {
    *error_ = text;
    return false;
  }

 private:

  std::vector<std::string_view> words_;
  // Index of the first word not yet taken; messages show it counted from 1.
  std::size_t next_ = 0;
  std::string* error_;
};

}  // namespace

std::size_t OfferedDataBytes(std::int32_t length_in) {
  return length_in > 0 ? static_cast<std::size_t>(length_in) : 0;
}

// With 100 bytes offered, a returned length of 40 gives 40 and one of 200 gives 100. A length of
// zero or below on either side gives 0.
std::size_t ReturnedDataBytes(std::int32_t length_in, std::int32_t length_out) {
  if (length_in <= 0 || length_out <= 0) return 0;
  return static_cast<std::size_t>(length_out < length_in ? length_out
                                                         : length_in);
}

// Only zeros at the end are folded: 41 00 42 00 00 becomes "410042*2". ReturnedDataBytes or the
// key length tells the reader how many bytes must come out again.
void AppendTraceBytes(std::string_view bytes, bool cut, std::string* out) {
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == '\0') --end;
  const std::size_t start = out->size();
  out->resize(start + 2 * end);
  // If all the bytes are zero, `start` equals the string's size. operator[] allows that index, and
  // the loop then writes nothing.
  char* p = &(*out)[start];
  for (std::size_t i = 0; i < end; ++i) {
    // Plain char may be signed; without the cast a byte from 0x80 up could give a negative index.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    *p++ = kHexDigits[byte >> 4];
    *p++ = kHexDigits[byte & 0xF];
  }
  if (end < bytes.size()) {
    out->push_back('*');
    AppendNumber(static_cast<long long>(bytes.size() - end), out);
  }
  if (cut) out->push_back('~');
}

namespace {

// Writes all 16 digits, leading zeros included, so 42 becomes "000000000000002a".
void AppendHex64(std::uint64_t value, std::string* out) {
  for (int shift = 60; shift >= 0; shift -= 4)
    out->push_back(kHexDigits[value >> shift & 0xF]);
}

// "BYTES", "BYTES~" or "-".
void AppendValue(bool present, std::string_view bytes, bool cut,
                 std::string* out) {
  // A buffer that is present but empty writes nothing after the "=", which keeps it apart from the
  // "-" of a null pointer.
  if (present) {
    AppendTraceBytes(bytes, cut, out);
  } else {
    out->push_back('-');
  }
}

}  // namespace

// Appends to *line without clearing it, as the other line writers do. Read expects exactly these
// words in this order.
void AppendLostLine(std::uint64_t process, std::uint64_t pid,
                    std::uint64_t calls, std::string* line) {
  line->append("lost proc=");
  AppendHex64(process, line);
  line->append(" pid=");
  AppendNumber(static_cast<long long>(pid), line);
  line->append(" calls=");
  AppendNumber(static_cast<long long>(calls), line);
}

void AppendProcessComment(std::uint64_t process, std::uint64_t pid,
                          std::string_view what, std::string* line) {
  line->append("# process ");
  AppendNumber(static_cast<long long>(pid), line);
  line->append(" (id ");
  AppendHex64(process, line);
  line->append("): ");
  line->append(what);
}

// A read of a 4-byte record with a 2-byte key may give "call proc=000000000000002a pid=42 op=6
// keynum=1 pos=1 klen=2 len=4 data=*4 key=01*1 => status=0 len=4 data=41424344 key=02*1". The
// has_* flags govern both sides of "=>", and ParseCall refuses a line where the sides disagree.
void AppendCallLine(const TracedCall& call, std::string* line) {
  line->append("call proc=");
  AppendHex64(call.process, line);
  line->append(" pid=");
  AppendNumber(static_cast<long long>(call.pid), line);
  line->append(" op=");
  AppendNumber(call.operation, line);
  line->append(" keynum=");
  AppendNumber(call.key_number, line);
  line->append(" pos=");
  AppendNumber(call.position, line);
  line->append(" klen=");
  AppendNumber(call.key_length, line);
  line->append(" len=");
  if (call.has_length) {
    AppendNumber(call.length_in, line);
  } else {
    line->push_back('-');
  }
  line->append(" data=");
  AppendValue(call.has_data, call.data_in, call.data_in_cut, line);
  line->append(" key=");
  AppendValue(call.has_key, call.key_in, call.key_in_cut, line);
  line->append(" => status=");
  AppendNumber(call.status, line);
  line->append(" len=");
  if (call.has_length) {
    AppendNumber(call.length_out, line);
  } else {
    line->push_back('-');
  }
  line->append(" data=");
  AppendValue(call.has_data, call.data_out, call.data_out_cut, line);
  line->append(" key=");
  AppendValue(call.has_key, call.key_out, call.key_out_cut, line);
}

TraceReader::TraceReader(std::unique_ptr<ReadableFile> file)
    : lines_(std::move(file), kMaxLineLength) {}

bool TraceReader::Next(TracedCall* call, std::string* error) {
  TraceNote note;
  for (;;) {
    switch (Read(call, &note, error)) {
      case TraceLineKind::kCall: return true;
      // Continues the for loop, not the switch: the next line is read.
      case TraceLineKind::kComment: continue;
      case TraceLineKind::kLost:
        // What follows cannot be compared with what came before.
        *error = "line " + std::to_string(lines_.line_number()) + ": " +
                 std::to_string(note.calls) + " calls of process " +
                 std::to_string(note.pid) +
                 " were not recorded here (its trace could not be written)";
        return false;
      case TraceLineKind::kDamaged:
      case TraceLineKind::kUnreadable:
      // Read has set *error for the two failures and left it empty at the end, which is how the
      // caller tells them apart.
      case TraceLineKind::kEnd: return false;
    }
  }
}

TraceLineKind TraceReader::Read(TracedCall* call, TraceNote* note,
                                std::string* error) {
  // An empty *error marks a normal end, so the text of an earlier damaged line must not remain in
  // it.
  error->clear();
  std::string_view line;
  for (;;) {
    if (!lines_.Next(&line, error)) {
      if (!error->empty()) {
        *error =
            "line " + std::to_string(lines_.line_number() + 1) + ": " + *error;
        return TraceLineKind::kUnreadable;
      }
      // Still 0 here means that no line came at all, since a first line other than a version line
      // has already returned kUnreadable below.
      if (version_ == 0) {
        *error = "line 1: the trace is empty (expected '" +
                 std::string(kTraceFormatLine) + "')";
        return TraceLineKind::kUnreadable;
      }
      return TraceLineKind::kEnd;
    }
    // Accepts lines that end in CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Built only for a failure: every line of a long trace passes here.
    const auto where = [this] {
      return "line " + std::to_string(lines_.line_number());
    };
    // A version line, at the start or where a later part begins: the calls
    // after it are read as that version's, and another version's calls
    // may mean something else.
    if (line.size() > kTraceFormatName.size() &&
        line.substr(0, kTraceFormatName.size()) == kTraceFormatName &&
        line[kTraceFormatName.size()] == ' ') {
      const std::string_view version = line.substr(kTraceFormatName.size() + 1);
      if (version != "1" && version != "2") {
        *error = where() + ": trace version " + Printable(version) +
                 " is not supported (this btrvutil reads versions 1 and 2)";
        // Calls are skipped from here until a version line that is known sets version_ again.
        version_ = -1;
        return TraceLineKind::kDamaged;
      }
      // The test above leaves only "1" or "2", so one digit is the whole version.
      version_ = version[0] - '0';
      continue;
    }
    // Stands before the tests for empty lines and comments, so a trace cannot begin with either.
    if (version_ == 0) {
      *error = where() + ": not a call trace (the first line must be '" +
               std::string(kTraceFormatLine) + "')";
      return TraceLineKind::kUnreadable;
    }
    if (line.empty()) continue;
    // Tested before the skip below, so comments are still returned from a part whose calls are
    // skipped.
    if (line[0] == '#') {
      note->text.assign(line.substr(1));
      return TraceLineKind::kComment;
    }
    if (version_ < 0) continue;  // a part this reader cannot read
    // In a version 1 part such a line falls through to ParseCall, which reports it as damaged
    // because it does not start with "call".
    if (version_ >= 2 && line.substr(0, 5) == "lost ") {
      Fields f(Words(line), error);
      if (f.Literal("lost") && f.Hex64("proc", &note->process) &&
          f.Integer("pid", &note->pid) && f.Integer("calls", &note->calls) &&
          f.End()) {
        return TraceLineKind::kLost;
      }
      *error = where() + ": " + *error;
      return TraceLineKind::kDamaged;
    }
    if (!ParseCall(line, call, error)) {
      *error = where() + ": " + *error;
      return TraceLineKind::kDamaged;
    }
    return TraceLineKind::kCall;
  }
}

// On success every field of *call has been set, so one object can serve for a whole trace. On
// failure it may be half filled.
bool TraceReader::ParseCall(std::string_view line, TracedCall* call,
                            std::string* error) {
  Fields f(Words(line), error);
  // Both are read at 16 bits and narrowed after a range check. A klen of 300 thus gets the message
  // "out of range", while 70000 already fails in Integer.
  std::uint16_t key_length = 0;
  std::int16_t key_number = 0;
  if (!f.Literal("call")) return false;
  // Version 1 knew a process by its pid alone.
  if (version_ >= 2
          ? !f.Hex64("proc", &call->process) || !f.Integer("pid", &call->pid)
          : !f.Integer("pid", &call->pid)) {
    return false;
  }
  // Gives version 1 calls a process value too, so code that tells blocks apart by process and
  // position works for both versions.
  if (version_ < 2) call->process = call->pid;
  if (!f.Integer("op", &call->operation) || !f.Integer("keynum", &key_number) ||
      !f.Integer("pos", &call->position) || !f.Integer("klen", &key_length)) {
    return false;
  }
  if (key_number < std::numeric_limits<std::int8_t>::min() ||
      key_number > std::numeric_limits<std::int8_t>::max()) {
    return f.Fail("keynum: out of range");
  }
  if (key_length > std::numeric_limits<std::uint8_t>::max())
    return f.Fail("klen: out of range");
  call->key_number = static_cast<std::int8_t>(key_number);
  call->key_length = static_cast<std::uint8_t>(key_length);

  if (!f.Length("len", &call->has_length, &call->length_in)) return false;
  // A length beyond the limit is damage, unless the data buffer was cut:
  // a stale length that the call does not use, which the recorder records
  // as the caller gave it.
  if (call->has_length && call->length_in > kMaxTraceBufferLength &&
      !(version_ >= 2 && f.NextIsCut())) {
    return f.Fail("len: " + std::to_string(call->length_in) +
                  " is beyond the reader's limit of " +
                  std::to_string(kMaxTraceBufferLength));
  }
  // A negative or absent length makes this 0, so the data value must then be empty or "-".
  const std::size_t offered = OfferedDataBytes(call->length_in);
  // Version 1 had no cut values.
  bool* const data_in_cut = version_ >= 2 ? &call->data_in_cut : nullptr;
  bool* const key_in_cut = version_ >= 2 ? &call->key_in_cut : nullptr;
  bool* const data_out_cut = version_ >= 2 ? &call->data_out_cut : nullptr;
  bool* const key_out_cut = version_ >= 2 ? &call->key_out_cut : nullptr;
  // Bytes sets a flag only for a value that is present and only when given a pointer, so old flags
  // would survive without this.
  call->data_in_cut = call->key_in_cut = false;
  call->data_out_cut = call->key_out_cut = false;
  if (!f.Bytes("data", offered, &call->has_data, &call->data_in, data_in_cut) ||
      !f.Bytes("key", call->key_length, &call->has_key, &call->key_in,
               key_in_cut) ||
      !f.Literal("=>") || !f.Integer("status", &call->status)) {
    return false;
  }

  bool has_length_out = false;
  if (!f.Length("len", &has_length_out, &call->length_out)) return false;
  // One pointer serves as input and output of the call, so it is null on both sides or on neither.
  // The same holds for data and key below.
  if (has_length_out != call->has_length)
    return f.Fail("len: given on one side of '=>' only");
  if (!call->has_length) call->length_out = 0;
  bool has_data_out = false;
  bool has_key_out = false;
  if (!f.Bytes("data", ReturnedDataBytes(call->length_in, call->length_out),
               &has_data_out, &call->data_out, data_out_cut) ||
      !f.Bytes("key", call->key_length, &has_key_out, &call->key_out,
               key_out_cut)) {
    return false;
  }
  if (has_data_out != call->has_data)
    return f.Fail("data: given on one side of '=>' only");
  if (has_key_out != call->has_key)
    return f.Fail("key: given on one side of '=>' only");
  // Bytes leaves the strings alone for "-", so a reused *call could still hold the bytes of the
  // call before.
  if (!call->has_data) call->data_in.clear(), call->data_out.clear();
  if (!call->has_key) call->key_in.clear(), call->key_out.clear();
  return f.End();
}

}  // namespace btrvutil
