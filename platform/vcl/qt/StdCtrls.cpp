// Labels, buttons and the multi-line text box on Qt.
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "Backend.h"
#include "VclQt.h"

namespace vcl {
namespace {

QWidget* ParentWidget(TForm* Parent) {
  return Parent != nullptr ? qt::Window(*Parent)->ClientArea() : nullptr;
}

bool IsLineBreak(QChar c) {
  return c == QChar::ParagraphSeparator || c == QChar::LineSeparator ||
         c == QLatin1Char('\n');
}

}  // namespace

namespace qt {

QtLabel::QtLabel(QWidget* parent, TControl& control) : QLabel(parent), TControlLink(control) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setWordWrap(false);
  setAutoFillBackground(true);  // painted in the window's colour
  setFocusPolicy(Qt::NoFocus);
}

QtButton::QtButton(QWidget* parent, TButton& control)
    : QPushButton(parent), TControlLink(control) {
  setAutoDefault(true);
  setDefault(false);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  connect(this, &QPushButton::clicked, this,
          [&control] { DispatchEvent(control.OnClick, &control); });
}

QtMemo::QtMemo(QWidget* parent, TControl& control)
    : QPlainTextEdit(parent), TControlLink(control) {
  setReadOnly(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTabChangesFocus(true);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setBackgroundRole(QPalette::Base);
  setFocusPolicy(Qt::StrongFocus);
}

void QtMemo::AddLine(std::string_view S) {
  QTextDocument* doc = document();
  // characterCount() counts the paragraph separator that closes the last
  // block, so an empty document holds one character.
  const int size = doc->characterCount() - 1;
  const bool startsLine = size == 0 || IsLineBreak(doc->characterAt(size - 1));
  const QString text = FromUtf16(backend::AppendedText(S, startsLine, u"\n"));

  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  // Give up the user's selection: the box's caret goes to the end. When it
  // is there already, it moves on with the text inserted at its place.
  const QTextCursor caret = textCursor();
  if (caret.hasSelection() || caret.position() != cursor.position()) setTextCursor(cursor);
  if (!text.isEmpty()) {
    // As in the system's edit box, a line the program adds cannot be undone
    // and leaves the user's Undo nothing to take back.
    doc->setUndoRedoEnabled(false);
    cursor.insertText(text);
    doc->setUndoRedoEnabled(true);
  }

  // Scroll the caret into view once the event loop is idle again, once for
  // however many lines were added meanwhile.
  if (!scrollPending_) {
    scrollPending_ = true;
    QTimer::singleShot(0, this, [this] {
      scrollPending_ = false;
      ensureCursorVisible();
    });
  }
}

}  // namespace qt

namespace backend {

TControl::TImplPtr MakeLabel(TLabel& label, TForm* parent) {
  return TControl::TImplPtr(new TControl::TImpl(new qt::QtLabel(ParentWidget(parent), label)));
}

TControl::TImplPtr MakeButton(TButton& button, TForm* parent) {
  return TControl::TImplPtr(new TControl::TImpl(new qt::QtButton(ParentWidget(parent), button)));
}

TControl::TImplPtr MakeMemo(TMemo& memo, TForm* parent) {
  return TControl::TImplPtr(new TControl::TImpl(new qt::QtMemo(ParentWidget(parent), memo)));
}

void AppendLine(TMemo& memo, std::string_view S) { qt::Memo(&memo)->AddLine(S); }

}  // namespace backend
}  // namespace vcl
