// The modal message dialog.
#ifndef BTRVTEST_PLATFORM_VCL_DIALOGS_H_
#define BTRVTEST_PLATFORM_VCL_DIALOGS_H_

#include <QMessageBox>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

namespace vcl {

enum class TMsgDlgType { mtInformation, mtError };

// A message box with one OK button that is both its default and its escape
// button (a click, Enter, Esc and the title bar's close box all close it), a
// fixed frame sized to its icon, text and button, and no parent: shown with
// exec() it keeps every other window from taking input. Each time it is
// shown it centres itself on the available area of the primary screen.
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

// The caption that a message box of DlgType carries ("情報" for information).
QString MessageDlgCaption(TMsgDlgType DlgType);

// Shows Msg in a modal message box of the given kind with one OK button and
// returns once the user has closed it. HelpCtx is accepted for the callers'
// sake; no help is attached.
void MessageDlg(const QString& Msg, TMsgDlgType DlgType, int HelpCtx = 0);

// Where a window of outer size frame goes to stand centred on available.
QRect CenteredRect(const QSize& frame, const QRect& available);

}  // namespace vcl

#endif  // BTRVTEST_PLATFORM_VCL_DIALOGS_H_
