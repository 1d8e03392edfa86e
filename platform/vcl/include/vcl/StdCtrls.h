// The standard controls: label, push button, multi-line text box and the
// text box's line list.
#ifndef BTRVTEST_PLATFORM_VCL_STDCTRLS_H_
#define BTRVTEST_PLATFORM_VCL_STDCTRLS_H_

#include <memory>
#include <string_view>

#include "vcl/Controls.h"

namespace vcl {

class TForm;

// One left-aligned line of text on the window's colour, sized to its caption
// (AutoSize); takes no focus.
class TLabel : public TControl {
 public:
  explicit TLabel(TForm* Parent);
};

// A push button. The focused button is drawn as the default one and Enter or
// Space clicks it; Esc clicks none. The input method is off while it has the
// focus. OnClick runs through DispatchEvent.
class TButton : public TControl {
 public:
  explicit TButton(TForm* Parent);
  TNotifyEvent OnClick;
};

class TMemo;

// The line list of a TMemo.
class TStrings {
 public:
  explicit TStrings(TMemo& memo) : memo_(memo) {}

  // Appends S, code page 932 text, as a new last line, after everything the
  // box holds, typed text included: if the box is empty or ends with a line
  // break, S and a line break are inserted at the end, otherwise a line
  // break and S. The user's selection is given up first (the caret moves to
  // the end). As with the system's text box, the inserted text ends at its
  // first NUL byte, line break included. A line that the program adds cannot
  // be undone. Constant time however many lines the box holds.
  void Add(std::string_view S);

 private:
  TMemo& memo_;
};

// An editable multi-line text box: word-wrapped at its right edge, no scroll
// bars, Enter starts a new line, Tab moves the focus on; no limit on the
// amount of text that the program sets.
class TMemo : public TControl {
 public:
  explicit TMemo(TForm* Parent);
  const std::unique_ptr<TStrings> Lines;
};

}  // namespace vcl

#endif  // BTRVTEST_PLATFORM_VCL_STDCTRLS_H_
