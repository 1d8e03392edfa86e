// The form and the application object on Qt.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <cerrno>
#include <utility>

#include "Backend.h"
#include "Graphics.h"
#include "VclQt.h"

namespace vcl {

using qt::QtForm;

// app is declared last, so it is built after argc_ and argv_; QApplication takes argc_ by
// reference, and both must outlive it.
TApplication::TImpl::TImpl()
    : argc_(1), argv_{program_invocation_name, nullptr}, app(argc_, argv_) {}

namespace qt {

QWidget* Widget(const TControl& control) { return control.Impl().Widget(); }

// A cross-cast: the widget classes here derive from both a Qt widget and TControlLink, so the link
// is found at run time. A plain Qt widget, or null, gives null.
TControl* ControlOf(const QWidget* widget) {
  const auto* link = dynamic_cast<const TControlLink*>(widget);
  return link != nullptr ? &link->Control() : nullptr;
}

QtForm::QtForm(TForm& form) : TControlLink(form), client_(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);  // the window itself is no tab stop
  // The client area grows with the window but not below the minimum size that SetScrollExtent
  // gives it; below that size the scroll bars appear.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setBackgroundRole(QPalette::Window);
  client_->setBackgroundRole(QPalette::Window);
  setWidget(client_);  // the scroll area owns the client area
}

void QtForm::SetOuterSize(const QSize& size) {
  // Until a window manager tells the frame's size, the client area takes the
  // whole outer size; FitOuterSize corrects it once the frame is known.
  outerSize_ = size;
  outerSizePending_ = true;
  resize(outerSize_);
}

// Turns the pending outer size into a client size by taking off the frame: 400 x 300 with a frame
// 8 wide and 30 high in total resizes to 392 x 270. Both showEvent and moveEvent call it, since
// the frame may become known only after the window is shown; until then the request stays pending.
void QtForm::FitOuterSize() {
  if (!outerSizePending_) return;
  const QSize frame = frameGeometry().size() - geometry().size();
  if (frame.width() <= 0 && frame.height() <= 0) return;  // no frame known (yet)
  // Each SetOuterSize is corrected only once, so later moves leave a size that the user has chosen
  // alone.
  outerSizePending_ = false;
  resize(outerSize_ - frame);
}

void QtForm::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  FitOuterSize();
}

void QtForm::moveEvent(QMoveEvent* event) {
  QScrollArea::moveEvent(event);
  FitOuterSize();
}

void QtForm::closeEvent(QCloseEvent* event) {
  QScrollArea::closeEvent(event);
  // The cast holds because the constructor accepts only a TForm. A refused close leaves the window
  // open and is not reported.
  if (event->isAccepted()) backend::FormClosed(static_cast<TForm&>(Control()));
}

}  // namespace qt

namespace backend {

std::unique_ptr<TApplication::TImpl, TApplication::TImplDelete> MakeApplication() {
  std::unique_ptr<TApplication::TImpl, TApplication::TImplDelete> app(new TApplication::TImpl);
  // The loop must end through QuitMessageLoop, not by Qt's own rule when the last window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  qt::RegisterFontSubstitutes();
  return app;
}

void DeleteImpl(TApplication::TImpl* impl) noexcept { delete impl; }

std::string ApplicationTitle(const TApplication::TImpl& /*app*/) {
  return QGuiApplication::applicationDisplayName().toStdString();
}

void RunMessageLoop(TApplication::TImpl& /*app*/, TForm& /*mainForm*/) { QApplication::exec(); }

void QuitMessageLoop(TApplication::TImpl& /*app*/) { QCoreApplication::quit(); }

TControl::TImplPtr MakeForm(TForm& form) {
  return TControl::TImplPtr(new TControl::TImpl(new QtForm(form)));
}

void DeleteImpl(TControl::TImpl* impl) noexcept { delete impl; }

void NameForm(TForm& form, std::string_view name, std::string_view caption) {
  QtForm* window = qt::Window(form);
  window->setObjectName(qt::DecodeCodePage932(name));
  window->setWindowTitle(qt::DecodeCodePage932(caption));
}

TScreenScale ScreenScale(TForm& /*form*/, const TBounds& where) {
  // Qt lays windows out in logical pixels and scales them to the screen
  // itself.
  const QScreen* screen = QGuiApplication::screenAt(QPoint(where.Left, where.Top));
  // screenAt gives null when the layout's corner lies on no screen. Both figures returned are the
  // same, so the factor Dpi / PixelsPerInch is 1, even on the fallback of 96.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const int dpi = screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : 96;
  return {dpi, dpi};
}

int SetFormFont(TForm& form, const TFontSpec& font) {
  const QFont qfont = qt::MakeFont(font);
  qt::Window(form)->setFont(qfont);
  return qt::TextHeight(qfont);
}

void SetControlName(TControl& control, std::string_view name) {
  qt::Widget(control)->setObjectName(qt::DecodeCodePage932(name));
}

void SetCaption(TControl& control, std::string_view caption) {
  QWidget* widget = qt::Widget(control);
  if (auto* label = dynamic_cast<QLabel*>(widget)) label->setText(qt::DecodeCodePage932(caption));
  if (auto* button = dynamic_cast<QPushButton*>(widget)) button->setText(qt::DecodeCodePage932(caption));
}

void SetControlFont(TForm& /*form*/, TControl& control, const TFontSpec* font) {
  // Without a font of its own, a widget takes its window's.
  if (font != nullptr) qt::Widget(control)->setFont(qt::MakeFont(*font));
}

// The hint follows the label's present text and font, so SetCaption and the fonts must come first.
TSize CaptionSize(const TControl& label) {
  const QSize size = qt::Widget(label)->sizeHint();
  return {size.width(), size.height()};
}

void SetBounds(TForm& /*form*/, TControl& control, const TBounds& bounds) {
  qt::Widget(control)->setGeometry(bounds.Left, bounds.Top, bounds.Width, bounds.Height);
}

void FormScaled(TForm& /*form*/) {
  // Qt fonts are values: nothing to let go of.
}

// Links neighbours pairwise: for A, B, C it calls (A, B), then (B, C). With fewer than two
// controls the loop does nothing. The first control is kept for ShowForm to focus.
void SetTabOrder(TForm& form, const std::vector<TControl*>& order) {
  for (std::size_t i = 1; i < order.size(); ++i) {
    QWidget::setTabOrder(qt::Widget(*order[i - 1]), qt::Widget(*order[i]));
  }
  qt::Window(form)->SetFirstTabStop(order.empty() ? nullptr : qt::Widget(*order.front()));
}

void SetScrollExtent(TForm& form, const TSize& extent) {
  qt::Window(form)->ClientArea()->setMinimumSize(extent.Width, extent.Height);
}

void SetOuterBounds(TForm& form, const TBounds& bounds) {
  QtForm* window = qt::Window(form);
  window->move(bounds.Left, bounds.Top);
  window->SetOuterSize(QSize(bounds.Width, bounds.Height));
}

void ShowForm(TForm& form) {
  QtForm* window = qt::Window(form);
  window->show();
  // The stored pointer is a QPointer, so it is null when the form has no tab stop or that widget
  // has been destroyed.
  if (window->FirstTabStop() != nullptr) window->FirstTabStop()->setFocus(Qt::OtherFocusReason);
}

}  // namespace backend
}  // namespace vcl
