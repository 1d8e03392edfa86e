// The standard controls over the backend's seam, and the line list's append
// rule, whichever box shows it.
#include "vcl/StdCtrls.h"

#include <string>

#include "Backend.h"

namespace vcl {

TLabel::TLabel(TForm* Parent) : TControl(nullptr) { impl_ = backend::MakeLabel(*this, Parent); }

TButton::TButton(TForm* Parent) : TControl(nullptr) { impl_ = backend::MakeButton(*this, Parent); }

TMemo::TMemo(TForm* Parent) : TControl(nullptr), Lines(std::make_unique<TStrings>(*this)) {
  impl_ = backend::MakeMemo(*this, Parent);
}

void TStrings::Add(std::string_view S) { backend::AppendLine(memo_, S); }

namespace backend {

std::u16string AppendedText(std::string_view S, bool startsLine, std::u16string_view lineBreak) {
  // A NUL byte is never part of a double-byte character in code page 932.
  const std::size_t nul = S.find('\0');
  const std::u16string line = DecodeCodePage932(S.substr(0, nul));
  std::u16string text;
  text.reserve(line.size() + lineBreak.size());
  if (!startsLine) text.append(lineBreak);
  text.append(line);
  if (startsLine && nul == std::string_view::npos) text.append(lineBreak);
  return text;
}

}  // namespace backend
}  // namespace vcl
