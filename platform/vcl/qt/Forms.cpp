// The form and the application object on Qt.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <utility>

#include "Backend.h"
#include "Graphics.h"
#include "VclQt.h"

namespace vcl {

using qt::QtForm;
using qt::QtLabel;

TControl::TControl(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TControl::~TControl() = default;

TForm::TForm() : TControl(nullptr) {
  // The window needs the finished TControl to link back to.
  impl_ = std::make_unique<TImpl>(new QtForm(*this));
}

TForm::~TForm() = default;

void TForm::Show() {
  QtForm* window = qt::Window(*this);
  window->show();
  if (window->FirstTabStop() != nullptr) window->FirstTabStop()->setFocus(Qt::OtherFocusReason);
}

namespace qt {

QWidget* Widget(const TControl& control) { return control.Impl().Widget(); }

TControl* ControlOf(const QWidget* widget) {
  const auto* link = dynamic_cast<const TControlLink*>(widget);
  return link != nullptr ? &link->Control() : nullptr;
}

QtForm::QtForm(TForm& form) : TControlLink(form), client_(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);  // the window itself is no tab stop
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

void QtForm::FitOuterSize() {
  if (!outerSizePending_) return;
  const QSize frame = frameGeometry().size() - geometry().size();
  if (frame.width() <= 0 && frame.height() <= 0) return;  // no frame known (yet)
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
  if (event->isAccepted() && Application != nullptr && Application->MainForm() == &Control()) {
    Application->Terminate();
  }
}

}  // namespace qt

namespace backend {
namespace {

int ScreenPixelsPerInch(const QPoint& where) {
  const QScreen* screen = QGuiApplication::screenAt(where);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : 96;
}

}  // namespace

TFormLayout BeginLayout(TForm& form, const TFormLayout& layout) {
  QtForm* window = qt::Window(form);
  window->setObjectName(qt::DecodeCodePage932(layout.Name));
  window->setWindowTitle(qt::DecodeCodePage932(layout.Caption));

  // The window font first follows the screen's pixels per inch; if "0" then
  // measures other than the layout expects, the controls and their own fonts
  // follow the measured height.
  TFontSpec windowFont = layout.Font;
  windowFont.Height = ScreenFontHeight(
      layout, ScreenPixelsPerInch(QPoint(layout.Bounds.Left, layout.Bounds.Top)));
  const QFont font = qt::MakeFont(windowFont);
  TFormLayout fitted = ScaleLayout(layout, qt::TextHeight(font));
  fitted.Font = windowFont;
  window->setFont(font);
  return fitted;
}

void PlaceControl(TForm& /*form*/, TControl& control, const TControlSpec& item) {
  QWidget* widget = qt::Widget(control);
  const QString caption = qt::DecodeCodePage932(item.Caption);
  if (auto* label = dynamic_cast<QLabel*>(widget)) label->setText(caption);
  if (auto* button = dynamic_cast<QPushButton*>(widget)) button->setText(caption);
  widget->setObjectName(qt::DecodeCodePage932(item.Name));
  if (item.Font) widget->setFont(qt::MakeFont(*item.Font));
  widget->setGeometry(item.Bounds.Left, item.Bounds.Top, item.Bounds.Width, item.Bounds.Height);
  if (auto* label = dynamic_cast<QtLabel*>(widget)) label->AdjustBounds();
}

void EndLayout(TForm& form, const TFormLayout& fitted, const std::vector<TControl*>& tabOrder) {
  QtForm* window = qt::Window(form);
  for (std::size_t i = 1; i < tabOrder.size(); ++i) {
    QWidget::setTabOrder(qt::Widget(*tabOrder[i - 1]), qt::Widget(*tabOrder[i]));
  }
  window->SetFirstTabStop(tabOrder.empty() ? nullptr : qt::Widget(*tabOrder.front()));

  const TBounds extent = ControlExtent(fitted);
  window->ClientArea()->setMinimumSize(extent.Width, extent.Height);
  window->move(fitted.Bounds.Left, fitted.Bounds.Top);
  window->SetOuterSize(QSize(fitted.Bounds.Width, fitted.Bounds.Height));
}

}  // namespace backend

TApplication::TApplication(int& argc, char** argv)
    : impl_(std::make_unique<TImpl>(argc, argv)) {
  Application = this;
  QApplication::setQuitOnLastWindowClosed(false);
  qt::RegisterFontSubstitutes();
}

TApplication::~TApplication() {
  forms_.clear();
  mainForm_ = nullptr;
  Application = nullptr;
}

void TApplication::Run() {
  if (mainForm_ == nullptr) return;
  mainForm_->Show();
  QApplication::exec();
}

void TApplication::Terminate() { QCoreApplication::quit(); }

void TApplication::ShowException(const std::exception* E) {
  const QString message = E != nullptr ? QString::fromLocal8Bit(E->what())
                                       : QStringLiteral("Exception of unknown type.");
  qt::TMessageForm box(message, TMsgDlgType::mtError,
                       QGuiApplication::applicationDisplayName());
  box.exec();
}

std::string TApplication::Title() const {
  return QGuiApplication::applicationDisplayName().toStdString();
}

}  // namespace vcl
