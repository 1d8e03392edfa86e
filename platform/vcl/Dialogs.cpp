/*
 * Shows a message and blocks until the user closes it. MessageDlg builds a TMessageForm on the
 * stack and runs it with exec(). Showing the box centres it, and event() centres it once more if
 * the window manager's frame turns up only after that first placement. CenteredRect does the
 * arithmetic on the outer size, frame included.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace vcl {

TMessageForm::TMessageForm(const QString& Msg, TMsgDlgType DlgType,
                           const QString& Caption) {
  setWindowTitle(Caption);
  // A fixed dialog frame: title bar and close box, nothing to minimise,
  // maximise or resize.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setIcon(DlgType == TMsgDlgType::mtError ? QMessageBox::Critical
                                          : QMessageBox::Information);
  // Plain text keeps markup characters in Msg from being interpreted as rich text.
  setTextFormat(Qt::PlainText);
  setText(Msg);
  QPushButton* ok = addButton(QMessageBox::Ok);
  setDefaultButton(ok);
  setEscapeButton(ok);
}

void TMessageForm::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  CenterOnScreen();
  // Under a window manager the box's own frame is known only once it is
  // mapped; centre it again then.
  awaitingFrame_ = frameGeometry().size() == size();
}

bool TMessageForm::event(QEvent* event) {
  const bool handled = QMessageBox::event(event);
  if (awaitingFrame_ && (event->type() == QEvent::WindowActivate || event->type() == QEvent::Move) &&
      frameGeometry().size() != size()) {
    // Cleared before the move, because move() can raise another Move event that comes back through
    // here.
    awaitingFrame_ = false;
    CenterOnScreen();
  }
  return handled;
}

void TMessageForm::CenterOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QSize outer = frameGeometry().size();
  if (outer == size()) {
    // No frame known yet: expect one like another window's.
    for (const QWidget* w : QApplication::topLevelWidgets()) {
      // Outer size less inner size is what the frame adds, for example 8 by 30 pixels; a null
      // difference means that window has no known frame either.
      const QSize frame = w->frameGeometry().size() - w->size();
      if (w != this && w->isVisible() && !frame.isNull()) {
        outer += frame;
        break;
      }
    }
  }
  const QRect target = CenteredRect(outer, screen->availableGeometry());
  if (target.topLeft() != frameGeometry().topLeft()) move(target.topLeft());
}

QString MessageDlgCaption(TMsgDlgType DlgType) {
  return DlgType == TMsgDlgType::mtError ? QStringLiteral("エラー")
                                         : QStringLiteral("情報");
}

void MessageDlg(const QString& Msg, TMsgDlgType DlgType, int /*HelpCtx*/) {
  TMessageForm box(Msg, DlgType, MessageDlgCaption(DlgType));
  box.exec();
}

// A 300 by 100 frame on an available area of 1280 by 680 at (0, 40) goes to (490, 330).
QRect CenteredRect(const QSize& frame, const QRect& available) {
  QRect rect(QPoint(0, 0), frame);
  rect.moveTopLeft(QPoint(available.x() + (available.width() - frame.width()) / 2,
                          available.y() + (available.height() - frame.height()) / 2));
  return rect;
}

}  // namespace vcl
