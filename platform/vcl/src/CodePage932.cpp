// Code page 932 text cut into what decodes and what does not, by one rule
// for every backend; the backend decodes the whole characters.
#include <string>
#include <string_view>

#include "Backend.h"

namespace vcl::backend {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsTrailByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
// Half-width katakana. 0x80, 0xA0 and 0xFD-0xFF begin no character (some
// systems map them to control or private-use characters, which show
// nothing).
bool IsCharacterByte(unsigned char b) { return b >= 0xA1 && b <= 0xDF; }

}  // namespace

std::u16string DecodeCodePage932(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  std::size_t run = 0;  // where the whole characters not yet decoded start
  auto flush = [&](std::size_t end) {
    if (end > run) text += DecodeCharacters(bytes.substr(run, end - run));
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b <= 0x7F) {
      // ASCII is itself in code page 932, control characters included
      // (some converters swap a few of those).
      flush(i);
      text += static_cast<char16_t>(b);
      run = ++i;
    } else if (IsLeadByte(b) && i + 1 < bytes.size() && IsTrailByte(static_cast<unsigned char>(bytes[i + 1]))) {
      i += 2;
    } else if (IsCharacterByte(b)) {
      i += 1;
    } else {
      // A byte that begins no character, or a lead byte without its trail
      // byte: one replacement character, and the next byte starts afresh.
      flush(i);
      text += kReplacement;
      run = ++i;
    }
  }
  flush(i);
  return text;
}

}  // namespace vcl::backend
