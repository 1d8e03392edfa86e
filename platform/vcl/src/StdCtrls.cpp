// What the line list's append rule is, whichever box shows it.
#include <algorithm>

#include "Backend.h"

namespace vcl::backend {

std::string AppendedText(std::string_view S, bool startsLine, std::string_view lineBreak) {
  std::string text;
  text.reserve(S.size() + lineBreak.size());
  if (!startsLine) text.append(lineBreak);
  text.append(S);
  if (startsLine) text.append(lineBreak);
  // A NUL byte is never part of a double-byte character in code page 932.
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

}  // namespace vcl::backend
