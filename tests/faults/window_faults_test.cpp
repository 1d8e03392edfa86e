// The main window under a scripted record manager that answers at random:
// any status, records short and long, with NUL bytes and bytes that do not
// decode, key and position-block bytes, odd data lengths. A few thousand
// random clicks and key presses (fixed seed) must not crash the program, and
// the boxes shown must be exactly those that the statuses answered call for.
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "VclQt.h"
#include "random_replies.h"
#include "records/BtrvRecords.h"
#include "scripted_btrcall.h"
#include "ui/BtrvUnit1.h"
#include "ui_test_support.h"

namespace {

using random_replies::Random;
using random_replies::RandomRecord;
using random_replies::RandomStatus;

constexpr int kActions = 5000;
constexpr std::size_t kReplies = 8000;  // more than the actions can use

std::vector<scripted::Reply> RandomScript(Random& r) {
  std::vector<scripted::Reply> replies;
  for (std::size_t i = 0; i < kReplies; ++i) {
    scripted::Reply reply(RandomStatus(r), RandomRecord(r));
    if (r.Below(5) == 0) {
      reply.dataLength = r.Pick<std::int32_t>({0, -1, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(), 1, 72, 280, 100000});
    }
    if (r.Below(3) == 0) reply.key = r.Bytes(static_cast<std::size_t>(r.Below(26)));
    // Scripted always (an empty block writes nothing), so that the stand-in
    // writes no handle of its own at an open.
    reply.positionBlock = r.Below(3) == 0 ? r.Bytes(static_cast<std::size_t>(r.Below(129))) : std::string();
    replies.push_back(std::move(reply));
  }
  return replies;
}

// The boxes that one call's status calls for, in order.
QStringList BoxesFor(std::uint16_t operation, std::int16_t status) {
  const QString n = QString::number(status);
  switch (operation) {
    case 0: return {(status == 0 ? "FiLe Open Execute." : "FiLe Open Not Execute.") + n};
    case 1: return {(status == 0 ? "FiLe Close Execute." : "FiLe Close Not Execute.") + n};
    case 12: return {(status == 0 ? "Btrv GetFirst Sucess." : "Btrv GetFirst Not Sucess.") + n};
    case 6:
      if (status == 0) return {};
      if (status == 9) return {"Btrv Last Record." + n};
      return {"Btrv GetNEXT Not Sucess." + n, "Btrv Exec Error." + n};
    default: return {"operation " + QString::number(operation) + " is not one of the program's"};
  }
}

}  // namespace

static QtMessageHandler previous_handler = nullptr;

static void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && (message.contains("propagateSizeHints") || message.contains("not accepted by"))) return;
  previous_handler(type, context, message);
}

class WindowFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void randomInputUnderRandomAnswers() {
    Random r(20261215);
    const std::vector<scripted::Reply> script = RandomScript(r);
    scripted::Script(script);

    // The offscreen platform warns about every box and every click that
    // lands on a label; keep the log to what matters.
    previous_handler = qInstallMessageHandler(QuietHandler);

    TForm1 form;
    form.Show();
    vcl::qt::QtForm* window = vcl::qt::Window(form);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QWidget* client = window->ClientArea();
    const std::vector<QWidget*> buttons{vcl::qt::Widget(*form.btnOpen), vcl::qt::Widget(*form.btnCLOSE),
                                        vcl::qt::Widget(*form.btnGetFirst), vcl::qt::Widget(*form.btnGetNext)};
    const std::vector<int> keys{Qt::Key_Tab,  Qt::Key_Backtab, Qt::Key_Return, Qt::Key_Enter,    Qt::Key_Space,
                                Qt::Key_Escape, Qt::Key_Left,  Qt::Key_Right,  Qt::Key_Up,       Qt::Key_Down,
                                Qt::Key_Home, Qt::Key_End,     Qt::Key_PageUp, Qt::Key_Backspace, Qt::Key_Delete,
                                Qt::Key_A,    Qt::Key_Z,       Qt::Key_X,      Qt::Key_V,        Qt::Key_Y};
    const std::vector<Qt::KeyboardModifiers> modifiers{Qt::NoModifier, Qt::NoModifier, Qt::NoModifier,
                                                       Qt::ShiftModifier, Qt::ControlModifier};
    {
      BoxWatcher watcher(CloseBy::Enter);
      for (int i = 0; i < kActions; ++i) {
        const int kind = r.Below(10);
        if (kind < 4) {  // anywhere in the window: buttons, labels, the list, the space between
          const QPoint at(r.Below(client->width()), r.Below(client->height()));
          QWidget* target = client->childAt(at);
          if (target == nullptr) target = client;
          const QPoint local = target->mapFrom(client, at);
          if (r.Below(8) == 0) {
            QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, local);
          } else {
            QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, local);
          }
        } else if (kind < 6) {
          QTest::mouseClick(r.Pick(buttons), Qt::LeftButton);
        } else {
          QWidget* focus = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window;
          if (kind < 9) {
            QTest::keyClick(focus, static_cast<Qt::Key>(r.Pick(keys)), r.Pick(modifiers));
          } else {
            // Text as an input method would deliver it, one character a key.
            for (const QChar c : QString::fromUtf8(r.Below(2) ? "ｱ漢字" : "ab\t")) {
              QTest::sendKeyEvent(QTest::Click, focus, Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
          }
        }
      }

      const std::vector<scripted::Call>& calls = scripted::Calls();
      QVERIFY2(calls.size() > 800, qPrintable(QString::number(calls.size()) + " calls only"));
      QVERIFY(calls.size() <= script.size());

      // The boxes, call by call.
      QStringList expected;
      for (std::size_t i = 0; i < calls.size(); ++i) expected << BoxesFor(calls[i].operation, script[i].status);
      const QStringList seen = watcher.Texts();
      for (qsizetype i = 0; i < std::min(seen.size(), expected.size()); ++i) {
        QVERIFY2(seen[i] == expected[i], qPrintable(QString("box %1: shown \"%2\", due \"%3\"")
                                                        .arg(i)
                                                        .arg(seen[i], expected[i])));
      }
      QCOMPARE(seen.size(), expected.size());
      qInfo("%zu calls, %lld boxes", calls.size(), static_cast<long long>(seen.size()));
      for (const SeenBox& box : watcher.Seen()) {
        QCOMPARE(box.title, QString("情報"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QStringList{"OK"});
      }

      // Whatever the record manager wrote, the program's calls stay its own:
      // the path for every open, and the position block passed on as the
      // record manager left it.
      for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].operation == 0) {
          QVERIFY2(calls[i].key == btrv::DataFilePath, qPrintable(QString("call %1: open without the path").arg(i)));
        }
        if (i > 0) {
          std::array<unsigned char, 128> block = calls[i - 1].positionBlock;
          const std::string written = script[i - 1].positionBlock.value_or("");
          std::memcpy(block.data(), written.data(), written.size());
          QVERIFY2(block == calls[i].positionBlock, qPrintable(QString("call %1: position block changed").arg(i)));
        }
      }
    }

    // The window still answers.
    scripted::Script({scripted::Reply(0)});
    BoxWatcher watcher;
    QTest::mouseClick(vcl::qt::Widget(*form.btnGetFirst), Qt::LeftButton);
    QCOMPARE(watcher.Texts(), QStringList{"Btrv GetFirst Sucess.0"});
  }
};

BTRV_QTEST_MAIN(WindowFaultsTest)

#include "window_faults_test.moc"
