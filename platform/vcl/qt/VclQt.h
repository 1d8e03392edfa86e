// The Qt backend of the window-class layer: the Qt widgets behind the
// controls. Only the backend and the Qt test suites include this header.
#ifndef BTRVTEST_PLATFORM_VCL_QT_VCLQT_H_
#define BTRVTEST_PLATFORM_VCL_QT_VCLQT_H_

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScrollArea>
#include <QSize>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>
#include <string_view>

#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace vcl {

// A control's Qt widget. The control owns it; a widget that Qt has already
// destroyed with its parent is not deleted again.
class TControl::TImpl {
 public:
  explicit TImpl(QWidget* widget) : widget_(widget) {}
  ~TImpl() { delete widget_.data(); }
  QWidget* Widget() const { return widget_.data(); }

 private:
  QPointer<QWidget> widget_;
};

// Qt's application object, made with the program's name as its only
// argument (the program takes none of its own; Qt takes its title from it).
class TApplication::TImpl {
 public:
  TImpl();

 private:
  int argc_;
  char* argv_[2];

 public:
  QApplication app;  // after argc_ and argv_, which it keeps using
};

namespace qt {

// Leads from a Qt widget back to the control it serves.
class TControlLink {
 public:
  explicit TControlLink(TControl& control) : control_(control) {}
  virtual ~TControlLink() = default;
  TControl& Control() const { return control_; }

 private:
  TControl& control_;
};

class QtLabel : public QLabel, public TControlLink {
 public:
  QtLabel(QWidget* parent, TControl& control);
};

class QtButton : public QPushButton, public TControlLink {
 public:
  QtButton(QWidget* parent, TButton& control);
};

class QtMemo : public QPlainTextEdit, public TControlLink {
 public:
  QtMemo(QWidget* parent, TControl& control);
  // TStrings::Add.
  void AddLine(std::string_view S);

 private:
  bool scrollPending_ = false;
};

// The form's window: a scroll area over the client area that holds the
// controls.
class QtForm : public QScrollArea, public TControlLink {
 public:
  explicit QtForm(TForm& form);

  QWidget* ClientArea() const { return client_; }
  void SetFirstTabStop(QWidget* control) { firstTabStop_ = control; }
  QWidget* FirstTabStop() const { return firstTabStop_; }
  // Asks for this outer size, frame included, once the frame is known.
  void SetOuterSize(const QSize& size);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void FitOuterSize();

  QWidget* client_;
  QPointer<QWidget> firstTabStop_;
  QSize outerSize_;
  bool outerSizePending_ = false;
};

// A message box with one OK button that is both its default and its escape
// button, a fixed frame sized to its icon, text and button, and no parent:
// shown with exec() it keeps every other window from taking input. Each time
// it is shown it centres itself on the available area of the primary screen.
class TMessageForm : public QMessageBox {
 public:
  TMessageForm(const QString& Msg, TMsgDlgType DlgType, const QString& Caption);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CenterOnScreen();
  void SettleStep();

  QTimer settle_;
  int settleSteps_ = 0;
};

// The Qt widget behind a control, and the control behind a widget (null for
// a widget that serves none).
QWidget* Widget(const TControl& control);
TControl* ControlOf(const QWidget* widget);
template <class W>
W* WidgetAs(const TControl* control) {
  return control != nullptr ? dynamic_cast<W*>(Widget(*control)) : nullptr;
}
inline QtForm* Window(const TForm& form) { return WidgetAs<QtForm>(&form); }
inline QtMemo* Memo(const TMemo* memo) { return WidgetAs<QtMemo>(memo); }

// Decodes code page 932 (Shift-JIS with the Windows extensions) text, all of
// it, by the rule that both backends follow (the common code's
// backend::DecodeCodePage932): a NUL byte becomes U+0000; a byte or pair that
// does not decode, a lead byte without its trail byte included, becomes
// U+FFFD, and the byte after it decodes on its own.
QString DecodeCodePage932(std::string_view bytes);

// UTF-16 as a QString.
QString FromUtf16(std::u16string_view text);

// Where a window of outer size frame goes to stand centred on available.
QRect CenteredRect(const QSize& frame, const QRect& available);

}  // namespace qt
}  // namespace vcl

#endif  // BTRVTEST_PLATFORM_VCL_QT_VCLQT_H_
