/*
 * Turns the bytes of keys, records and paths into UTF-8 text, and operation codes into names and
 * back. Append converts whole runs and hands marked values, and runs that do not convert cleanly,
 * to AppendSlowly, which decides character by character. The quoted forms build on Append and
 * count the trailing spaces and NULs that they leave out. Append decodes into the object's
 * scratch_, so two threads must not share a ValueText.
 */
#include "calls/call_text.h"

#include <algorithm>
#include <charconv>

#include "wbtrv32/wbtrv32.h"

namespace btrvutil {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A byte that starts a double-byte character of code page 932.
bool IsLeadByte(unsigned char c) {
  // 0xA0 to 0xDF are left out: the half-width katakana there are single bytes.
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

void AppendEscape(unsigned char c, std::string* out) {
  out->append("\\x");
  out->push_back(kHexDigits[c >> 4]);
  out->push_back(kHexDigits[c & 0xF]);
}

// Whether UTF-8 text holds a control character (which a line of text
// cannot show): a byte below 0x20, or 0x7F.
bool HasControl(std::string_view text) {
  // As unsigned: with a signed char, the bytes of a multi-byte UTF-8 character would be negative
  // and pass for controls.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

void AppendCount(std::size_t count, const char* one, const char* many,
                 std::string* out) {
  out->append(std::to_string(count));
  out->push_back(' ');
  out->append(count == 1 ? one : many);
}

}  // namespace

std::string_view OperationName(std::uint16_t operation) {
  switch (operation) {
    case WBTRV32_OP_OPEN: return "open";
    case WBTRV32_OP_CLOSE: return "close";
    case WBTRV32_OP_READ_FIRST: return "get first";
    case WBTRV32_OP_READ_NEXT: return "get next";
    default: return "";
  }
}

bool ParseOperation(std::string_view text, std::uint16_t* operation) {
  // Each code listed here needs a name in OperationName, or its "" would match an empty text.
  for (std::uint16_t code : {WBTRV32_OP_OPEN, WBTRV32_OP_CLOSE,
                             WBTRV32_OP_READ_FIRST, WBTRV32_OP_READ_NEXT}) {
    std::string name(OperationName(code));
    if (text == name) return *operation = code, true;
    for (char& c : name) {
      if (c == ' ') c = '-';
    }
    if (text == name) return *operation = code, true;
  }
  // "0" is a code but "07" is not. from_chars refuses 65536 as out of range and stops early in
  // "12x", which gives false although *operation is then already 12.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), *operation);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::size_t TrimmedLength(std::string_view bytes) {
  std::size_t end = bytes.size();
  while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0')) --end;
  return end;
}

// Without a working converter, values are still written: printable ASCII as it is, bytes from 0x80
// up as escapes.
ValueText::ValueText() {
  std::string ignored;
  converter_ok_ = cp932_.ok(&ignored);
}

void ValueText::Append(std::string_view bytes, std::string* out,
                       const std::vector<bool>* marked) {
  if (marked != nullptr) {
    AppendSlowly(bytes, out, marked, 0);
    return;
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      // A run of printable ASCII at once: most of a record is.
      std::size_t end = i;
      while (end < bytes.size() &&
             IsPrintableAscii(static_cast<unsigned char>(bytes[end])))
        ++end;
      if (end == i) {
        AppendEscape(c, out);
        ++i;
      } else {
        out->append(bytes.data() + i, end - i);
        i = end;
      }
      continue;
    }
    // A run of characters beyond ASCII goes to the converter whole; one
    // that holds a byte that is no character, character by character.
    std::size_t end = i;
    // A lead byte takes the next byte with it, since a second byte may lie in the ASCII range: 83
    // 5E 41 gives the run 83 5E and leaves 41 for the next round. A lead byte at the very end
    // steps one past it, hence the clamp.
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80)
      end += IsLeadByte(static_cast<unsigned char>(bytes[end])) ? 2 : 1;
    if (end > bytes.size()) end = bytes.size();
    const std::string_view run = bytes.substr(i, end - i);
    ConversionError error;
    if (converter_ok_ && cp932_.Decode(run, &scratch_, &error) &&
        !HasControl(scratch_)) {
      out->append(scratch_);
    } else {
      AppendSlowly(run, out, nullptr, 0);
    }
    i = end;
  }
}

void ValueText::AppendSlowly(std::string_view bytes, std::string* out,
                             const std::vector<bool>* marked,
                             std::size_t base) {
  bool in_mark = false;
  std::string piece;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // A lead byte with nothing after it stands alone.
    std::size_t length = IsLeadByte(c) && i + 1 < bytes.size() ? 2 : 1;
    bool text = false;
    if (c < 0x80) {
      text = IsPrintableAscii(c);
      piece.assign(1, static_cast<char>(c));
    } else if (converter_ok_) {
      ConversionError error;
      text = cp932_.Decode(bytes.substr(i, length), &piece, &error) &&
             !HasControl(piece);
    }
    // Only the first byte is escaped and the next is looked at afresh, so 81 20 becomes "\x81" and
    // a space.
    if (!text) {
      length = 1;
      piece.clear();
      AppendEscape(c, &piece);
    }
    bool mark = false;
    if (marked != nullptr) {
      // One marked byte marks the whole character; bytes beyond the end of the flags count as
      // unmarked.
      for (std::size_t k = base + i; k < base + i + length; ++k)
        mark = mark || (k < marked->size() && (*marked)[k]);
    }
    // Brackets are written only where the state changes, so neighbouring marked characters share
    // one pair.
    if (mark != in_mark) out->push_back(mark ? '[' : ']');
    in_mark = mark;
    out->append(piece);
    i += length;
  }
  if (in_mark) out->push_back(']');
}

void ValueText::AppendQuoted(std::string_view bytes, std::string* out) {
  const std::size_t end = TrimmedLength(bytes);
  out->push_back('"');
  Append(bytes.substr(0, end), out);
  out->push_back('"');
  AppendTrimmed(bytes.substr(end), out);
}

void ValueText::AppendCompared(std::string_view bytes, std::string_view other,
                               std::string* out) {
  std::vector<bool> marked(bytes.size());
  std::size_t end = TrimmedLength(bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    marked[i] = i >= other.size() || bytes[i] != other[i];
    // A difference among the trailing blanks must stay visible, so the quoted part reaches to the
    // last marked byte: "AB" and two spaces against "AB x" gives "AB [ ]".
    if (marked[i]) end = std::max(end, i + 1);
  }
  out->push_back('"');
  Append(bytes.substr(0, end), out, &marked);
  out->push_back('"');
  AppendTrimmed(bytes.substr(end), out);
}

void ValueText::AppendTrimmed(std::string_view trimmed, std::string* out) {
  if (trimmed.empty()) return;
  std::size_t spaces = 0;
  for (char c : trimmed) spaces += c == ' ';
  // Holds because the callers pass only bytes that TrimmedLength cut off, which are spaces or
  // NULs.
  const std::size_t nuls = trimmed.size() - spaces;
  out->append(" (+");
  if (spaces > 0) AppendCount(spaces, "space", "spaces", out);
  if (spaces > 0 && nuls > 0) out->append(", ");
  if (nuls > 0) AppendCount(nuls, "NUL", "NULs", out);
  out->push_back(')');
}

void ValueText::AppendHex(std::string_view bytes, std::string* out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (i > 0) out->push_back(' ');
    out->push_back(kHexDigits[b >> 4]);
    out->push_back(kHexDigits[b & 0xF]);
  }
}

}  // namespace btrvutil
