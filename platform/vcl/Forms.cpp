/*
 * Builds windows from stored layouts, runs the application and keeps exceptions out of the event
 * loop. TForm::LoadLayout turns a TFormLayout into widgets on a scrolled client area, binds them
 * to the form's fields and methods by name, and leaves the window's size to be corrected by
 * FitOuterSize once the frame is known. TApplication owns the forms, shows the first one added and
 * ends the loop when that one closes. Handlers run through DispatchEvent, which passes what they
 * throw to ShowException by way of HandleException.
 */
#include "Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "Dialogs.h"
#include "Graphics.h"
#include "StdCtrls.h"

namespace vcl {

// Set by TApplication's constructor and reset to null by its destructor, so code that may run
// outside that span tests it first.
TApplication* Application = nullptr;

namespace {

// A null e stands for an exception not derived from std::exception. Showing the error box can
// itself throw, and since this function is noexcept, an exception leaving it would end the
// process.
void HandleException(const std::exception* e) noexcept {
  try {
    if (Application != nullptr) {
      Application->ShowException(e);
    } else {
      qWarning("unhandled exception in an event handler: %s",
               e != nullptr ? e->what() : "of unknown type");
    }
  } catch (...) {
    // Reporting failed too; the event loop must still see no exception.
  }
}

std::logic_error LayoutError(const TFormLayout& layout, std::string_view what,
                             std::string_view name) {
  return std::logic_error(std::string(layout.Name) + ": " + std::string(what) +
                          " " + std::string(name));
}

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A point that lies on no screen takes the primary screen's density; 96 is used when there is no
// screen at all.
int ScreenPixelsPerInch(const QPoint& where) {
  const QScreen* screen = QGuiApplication::screenAt(where);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : 96;
}

void SetBounds(QWidget* control, const TBounds& b) {
  control->setGeometry(b.Left, b.Top, b.Width, b.Height);
}

}  // namespace

// An empty handler is skipped, because calling an empty std::function throws
// std::bad_function_call and would put up an error box for an event that nobody bound.
void DispatchEvent(const TNotifyEvent& handler, TObject* Sender) noexcept {
  if (!handler) return;
  try {
    handler(Sender);
  } catch (const std::exception& e) {
    HandleException(&e);
  } catch (...) {
    HandleException(nullptr);
  }
}

TForm::TForm() : client_(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);  // the window itself is no tab stop
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setBackgroundRole(QPalette::Window);
  client_->setBackgroundRole(QPalette::Window);
  setWidget(client_);  // the scroll area owns the client area
}

TForm::~TForm() = default;

// Fonts come first, since the measured text height decides the scale of every control; then the
// controls are made, bound and chained in tab order, and last the window is placed. Each control
// is a child of client_ from its creation, so one whose name cannot be bound is still destroyed
// with the form when this throws.
void TForm::LoadLayout(const TFormLayout& layout,
                       const std::vector<TPublishedField>& fields,
                       const std::vector<TPublishedMethod>& methods) {
  setObjectName(ToQString(layout.Name));
  setWindowTitle(ToQString(layout.Caption));

  // The window font first follows the screen's pixels per inch; if "0" then
  // measures other than the layout expects, the controls and their own fonts
  // follow the measured height.
  const QPoint place(layout.Bounds.Left, layout.Bounds.Top);
  TFontSpec windowFont = layout.Font;
  windowFont.Height = ScreenFontHeight(layout, ScreenPixelsPerInch(place));
  const QFont font = MakeFont(windowFont);
  fitted_ = ScaleLayout(layout, TextHeight(font));
  // ScaleLayout returns the window's font as stored, so the height chosen for this screen is put
  // back in.
  fitted_.Font = windowFont;
  setFont(font);

  std::vector<std::pair<int, QWidget*>> tabStops;
  for (const TControlSpec& item : fitted_.Controls) {
    QWidget* control = nullptr;
    switch (item.Kind) {
      case TControlKind::Label: {
        auto* label = new TLabel(client_);
        label->setText(ToQString(item.Caption));
        control = label;
        break;
      }
      case TControlKind::Button: {
        auto* button = new TButton(client_);
        button->setText(ToQString(item.Caption));
        if (!item.OnClick.empty()) {
          auto method = std::find_if(methods.begin(), methods.end(),
                                     [&](const TPublishedMethod& m) { return m.Name == item.OnClick; });
          if (method == methods.end()) throw LayoutError(layout, "no method", item.OnClick);
          button->OnClick = method->Method;
        }
        control = button;
        break;
      }
      case TControlKind::Memo:
        control = new TMemo(client_);
        break;
    }
    control->setObjectName(ToQString(item.Name));
    if (item.Font) control->setFont(MakeFont(*item.Font));
    SetBounds(control, item.Bounds);
    // Replaces the width and height just set from the layout with the caption's own size. It must
    // follow setFont, because the size depends on the label's font.
    if (auto* label = dynamic_cast<TLabel*>(control)) label->AdjustBounds();
    if (item.TabOrder) tabStops.emplace_back(*item.TabOrder, control);

    auto field = std::find_if(fields.begin(), fields.end(),
                              [&](const TPublishedField& f) { return f.Name == item.Name; });
    if (field == fields.end()) throw LayoutError(layout, "no field", item.Name);
    if (!field->Assign(control)) throw LayoutError(layout, "wrong class for field", item.Name);
  }

  // Controls with equal tab orders keep their creation order. Orders 2, 0, 1 for A, B, C give the
  // chain B, C, A, and B gets the focus in Show.
  std::stable_sort(tabStops.begin(), tabStops.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < tabStops.size(); ++i) {
    QWidget::setTabOrder(tabStops[i - 1].second, tabStops[i].second);
  }
  firstTabStop_ = tabStops.empty() ? nullptr : tabStops.front().second;

  const TBounds extent = ControlExtent(fitted_);
  // The minimum size stops the scroll area from shrinking the client area below its controls; a
  // smaller viewport shows scroll bars instead.
  client_->setMinimumSize(extent.Width, extent.Height);

  // Until a window manager tells the frame's size, the client area takes the
  // whole outer size; FitOuterSize corrects it once the frame is known.
  outerSize_ = QSize(layout.Bounds.Width, layout.Bounds.Height);
  outerSizePending_ = true;
  move(place);
  resize(outerSize_);
}

void TForm::Show() {
  show();
  if (firstTabStop_ != nullptr) firstTabStop_->setFocus(Qt::OtherFocusReason);
}

void TForm::FitOuterSize() {
  if (!outerSizePending_) return;
  const QSize frame = frameGeometry().size() - geometry().size();
  if (frame.width() <= 0 && frame.height() <= 0) return;  // no frame known (yet)
  // Done once only, so that a later move does not undo a size the user has chosen. As resize()
  // sets the size without the frame, an outer size of 400 by 300 with a frame of 8 by 30 gives 392
  // by 270.
  outerSizePending_ = false;
  resize(outerSize_ - frame);
}

void TForm::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  FitOuterSize();
}

void TForm::moveEvent(QMoveEvent* event) {
  QScrollArea::moveEvent(event);
  FitOuterSize();
}

void TForm::closeEvent(QCloseEvent* event) {
  QScrollArea::closeEvent(event);
  // Quitting on the last closed window is switched off in TApplication's constructor, so the loop
  // ends here; a close event that was refused leaves it running.
  if (event->isAccepted() && Application != nullptr && Application->MainForm() == this) {
    Application->Terminate();
  }
}

TApplication::TApplication(int& argc, char** argv)
    : app_(std::make_unique<QApplication>(argc, argv)) {
  Application = this;
  QApplication::setQuitOnLastWindowClosed(false);
  RegisterFontSubstitutes();
}

TApplication::~TApplication() {
  // Widgets must not outlive the QApplication, and app_ is destroyed only after this body has run.
  forms_.clear();
  mainForm_ = nullptr;
  Application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
  // The pointer is taken before the move below empties form.
  if (mainForm_ == nullptr) mainForm_ = form.get();
  forms_.push_back(std::move(form));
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
  TMessageForm box(message, TMsgDlgType::mtError, Title());
  box.exec();
}

QString TApplication::Title() const { return QGuiApplication::applicationDisplayName(); }

}  // namespace vcl
