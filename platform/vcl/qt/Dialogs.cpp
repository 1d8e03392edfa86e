// The message box on Qt.
#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "Backend.h"
#include "VclQt.h"

namespace vcl::qt {

TMessageForm::TMessageForm(const QString& Msg, TMsgDlgType DlgType,
                           const QString& Caption) {
  setWindowTitle(Caption);
  // A fixed dialog frame: title bar and close box, nothing to minimise,
  // maximise or resize.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setIcon(DlgType == TMsgDlgType::mtError ? QMessageBox::Critical
                                          : QMessageBox::Information);
  setTextFormat(Qt::PlainText);
  setText(Msg);
  QPushButton* ok = addButton(QMessageBox::Ok);
  setDefaultButton(ok);
  setEscapeButton(ok);
  QObject::connect(&settle_, &QTimer::timeout, this, [this] { SettleStep(); });
}

namespace {
// A window manager frames the box only after it is mapped, and reports the
// frame's size later still, with no event that Qt passes on reliably. So the
// box checks its place for a short while after it is shown.
constexpr int kSettleIntervalMs = 40;
constexpr int kSettleSteps = 25;  // about one second
}  // namespace

void TMessageForm::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  CenterOnScreen();
  settleSteps_ = kSettleSteps;
  settle_.start(kSettleIntervalMs);
}

void TMessageForm::resizeEvent(QResizeEvent* event) {
  QMessageBox::resizeEvent(event);
  if (isVisible()) CenterOnScreen();
}

void TMessageForm::SettleStep() {
  CenterOnScreen();
  if (--settleSteps_ <= 0) settle_.stop();
}

void TMessageForm::CenterOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  QWindow* window = windowHandle();
  if (screen == nullptr || window == nullptr) return;
  QMargins frame = window->frameMargins();
  if (frame.isNull()) {
    // Not framed yet, or its frame not reported yet: expect one like another
    // window's.
    for (const QWindow* other : QGuiApplication::topLevelWindows()) {
      if (other != window && other->isVisible() && !other->frameMargins().isNull()) {
        frame = other->frameMargins();
        break;
      }
    }
  }
  const QRect outer = CenteredRect(size().grownBy(frame), screen->availableGeometry());
  // Placed by its client area, which does not depend on whether the window
  // system knows the frame yet.
  const QPoint client = outer.topLeft() + QPoint(frame.left(), frame.top());
  if (window->position() != client) window->setPosition(client);
}

QRect CenteredRect(const QSize& frame, const QRect& available) {
  QRect rect(QPoint(0, 0), frame);
  rect.moveTopLeft(QPoint(available.x() + (available.width() - frame.width()) / 2,
                          available.y() + (available.height() - frame.height()) / 2));
  return rect;
}

}  // namespace vcl::qt

namespace vcl::backend {

void ShowMessageBox(const TText& text, const TText& caption, TMsgDlgType DlgType) {
  auto decode = [](const TText& t) {
    return t.Encoding == TEncoding::CodePage932
               ? qt::DecodeCodePage932(t.Bytes)
               : QString::fromLocal8Bit(t.Bytes.data(), static_cast<qsizetype>(t.Bytes.size()));
  };
  qt::TMessageForm box(decode(text), DlgType, decode(caption));
  box.exec();
}

}  // namespace vcl::backend
