// The standard controls over the backend's seam, and the line list's append
// rule, whichever box shows it.
#include "vcl/StdCtrls.h"

#include <algorithm>

#include "Backend.h"

namespace vcl {

TLabel::TLabel(TForm* Parent) : TControl(nullptr) { impl_ = backend::MakeLabel(*this, Parent); }

TButton::TButton(TForm* Parent) : TControl(nullptr) { impl_ = backend::MakeButton(*this, Parent); }

TMemo::TMemo(TForm* Parent) : TControl(nullptr), Lines(std::make_unique<TStrings>(*this)) {
  impl_ = backend::MakeMemo(*this, Parent);
}

void TStrings::Add(std::string_view S) { backend::AppendLine(memo_, S); }

namespace backend {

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

}  // namespace backend
}  // namespace vcl
