#include "Dialogs.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace vcl {

TMessageForm::TMessageForm(const QString& Msg, TMsgDlgType DlgType,
                           const QString& Caption) {
  setWindowTitle(Caption);
  setIcon(DlgType == TMsgDlgType::mtError ? QMessageBox::Critical
                                          : QMessageBox::Information);
  setTextFormat(Qt::PlainText);
  setText(Msg);
  QPushButton* ok = addButton(QMessageBox::Ok);
  setDefaultButton(ok);
  setEscapeButton(ok);
}

void TMessageForm::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  CenterOnScreen();
  // Under a window manager the frame is known only once the box is mapped;
  // centre again when it first shows up.
  awaitingFrame_ = frameGeometry() == geometry();
}

void TMessageForm::moveEvent(QMoveEvent* event) {
  QMessageBox::moveEvent(event);
  if (awaitingFrame_ && frameGeometry() != geometry()) {
    awaitingFrame_ = false;
    CenterOnScreen();
  }
}

void TMessageForm::CenterOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect target = CenteredRect(frameGeometry().size(), screen->availableGeometry());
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

QRect CenteredRect(const QSize& frame, const QRect& available) {
  QRect rect(QPoint(0, 0), frame);
  rect.moveTopLeft(QPoint(available.x() + (available.width() - frame.width()) / 2,
                          available.y() + (available.height() - frame.height()) / 2));
  return rect;
}

}  // namespace vcl
