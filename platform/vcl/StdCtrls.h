// The standard controls: label, push button, multi-line text box and the
// text box's line list.
#ifndef BTRVTEST_PLATFORM_VCL_STDCTRLS_H_
#define BTRVTEST_PLATFORM_VCL_STDCTRLS_H_

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>

#include <memory>

#include "Classes.h"

namespace vcl {

// One left-aligned line of text on the window's colour, sized to its caption
// (AutoSize); takes no focus.
class TLabel : public QLabel, public TObject {
 public:
  explicit TLabel(QWidget* parent);
  // Sizes the label to its caption in its current font.
  void AdjustBounds();
};

// A push button. The focused button is drawn as the default one and Enter or
// Space clicks it; Esc clicks none. The input method is off while it has the
// focus. OnClick runs through DispatchEvent.
class TButton : public QPushButton, public TObject {
 public:
  explicit TButton(QWidget* parent);
  TNotifyEvent OnClick;
};

// The line list of a TMemo.
class TStrings {
 public:
  explicit TStrings(QPlainTextEdit& box) : box_(box) {}

  // Appends S as a new last line, after everything the box holds, typed text
  // included: if the box is empty or ends with a line break, S and a line
  // break are inserted at the end, otherwise a line break and S. The user's
  // selection is given up first (the caret moves to the end). As with the
  // system's text box, the inserted text ends at its first NUL character.
  // The box scrolls to the caret when the event loop next runs. Constant
  // time however many lines the box holds.
  void Add(const QString& S);

 private:
  QPlainTextEdit& box_;
  bool scrollPending_ = false;
};

// An editable multi-line text box: word-wrapped at its right edge, no scroll
// bars, Enter starts a new line, Tab moves the focus on.
class TMemo : public QPlainTextEdit, public TObject {
 public:
  explicit TMemo(QWidget* parent);
  const std::unique_ptr<TStrings> Lines;
};

}  // namespace vcl

#endif  // BTRVTEST_PLATFORM_VCL_STDCTRLS_H_
