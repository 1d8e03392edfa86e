// Shared by the QTest suites: a main that runs a suite inside the
// application object, and a watcher that closes modal boxes and notes what
// they showed.
#ifndef BTRVTEST_TESTS_UI_UI_TEST_SUPPORT_H_
#define BTRVTEST_TESTS_UI_UI_TEST_SUPPORT_H_

#include <QMessageBox>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

#include "vcl/Forms.h"

// What a modal box showed when the watcher found it.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  QStringList buttons;
  bool okIsDefault;
  bool okIsEscape;
  QRect frame;
  bool applicationModal;  // no other window takes input meanwhile
};

// How the watcher closes a box.
enum class CloseBy { Enter, Escape, ClickOk, CloseBox };

// While it lives, every modal message box that opens is noted and closed.
class BoxWatcher {
 public:
  explicit BoxWatcher(CloseBy how = CloseBy::Enter);
  ~BoxWatcher();
  const std::vector<SeenBox>& Seen() const { return seen_; }
  QStringList Texts() const;

 private:
  void Poll();
  CloseBy how_;
  QTimer timer_;
  std::vector<SeenBox> seen_;
};

// Types text into widget key by key; '\n' is the Enter key.
void TypeInto(QWidget* widget, const QString& text);

// Runs a test object's slots with the application object alive.
int RunSuite(QObject& suite, int argc, char** argv);

#define BTRV_QTEST_MAIN(Suite)             \
  int main(int argc, char** argv) {        \
    Suite suite;                           \
    return RunSuite(suite, argc, argv);    \
  }

#endif  // BTRVTEST_TESTS_UI_UI_TEST_SUPPORT_H_
