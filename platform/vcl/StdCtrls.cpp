#include "StdCtrls.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace vcl {

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setWordWrap(false);
  setAutoFillBackground(true);  // painted in the window's colour
  setFocusPolicy(Qt::NoFocus);
}

void TLabel::AdjustBounds() { resize(sizeHint()); }

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  setAutoDefault(true);
  setDefault(false);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  connect(this, &QPushButton::clicked, this,
          [this] { DispatchEvent(OnClick, this); });
}

namespace {

bool IsLineBreak(QChar c) {
  return c == QChar::ParagraphSeparator || c == QChar::LineSeparator ||
         c == QLatin1Char('\n');
}

}  // namespace

void TStrings::Add(const QString& S) {
  QTextDocument* document = box_.document();
  // characterCount() counts the paragraph separator that closes the last
  // block, so an empty document holds one character.
  const int size = document->characterCount() - 1;
  const bool startsLine = size == 0 || IsLineBreak(document->characterAt(size - 1));
  QString text = startsLine ? S + QLatin1Char('\n') : QLatin1Char('\n') + S;
  const qsizetype nul = text.indexOf(QChar(0));
  if (nul >= 0) text.truncate(nul);

  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  // Give up the user's selection: the box's caret goes to the end. When it
  // is there already, it moves on with the text inserted at its place.
  const QTextCursor caret = box_.textCursor();
  if (caret.hasSelection() || caret.position() != cursor.position()) box_.setTextCursor(cursor);
  if (!text.isEmpty()) {
    // As in the system's edit box, a line the program adds cannot be undone
    // and leaves the user's Undo nothing to take back.
    document->setUndoRedoEnabled(false);
    cursor.insertText(text);
    document->setUndoRedoEnabled(true);
  }

  // Scroll the caret into view once the event loop is idle again, once for
  // however many lines were added meanwhile.
  if (!scrollPending_) {
    scrollPending_ = true;
    QTimer::singleShot(0, &box_, [this] {
      scrollPending_ = false;
      box_.ensureCursorVisible();
    });
  }
}

TMemo::TMemo(QWidget* parent)
    : QPlainTextEdit(parent), Lines(std::make_unique<TStrings>(*this)) {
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

}  // namespace vcl

