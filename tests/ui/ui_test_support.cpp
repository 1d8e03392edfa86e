/*
 * Closes modal message boxes for the UI tests and notes what they showed. A 5 ms timer looks for
 * the active modal box, copies its state into a list, then closes it as the caller chose. The
 * timer goes on firing inside the box's own event loop, so a test blocked in a modal call gets
 * control back; the watcher must therefore exist before the box opens. The other helpers type text
 * and run a suite with the application object initialized.
 */
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QTest>

BoxWatcher::BoxWatcher(CloseBy how) : how_(how) {
  timer_.setInterval(5);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start();
}

BoxWatcher::~BoxWatcher() { timer_.stop(); }

QStringList BoxWatcher::Texts() const {
  QStringList texts;
  for (const SeenBox& box : seen_) texts << box.text;
  return texts;
}

void BoxWatcher::Poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr || !box->isVisible()) return;
  SeenBox seen{box->windowTitle(), box->text(), box->icon(), {}, false, false,
               box->frameGeometry(), false};
  QAbstractButton* ok = box->button(QMessageBox::Ok);
  for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
  seen.okIsDefault = ok != nullptr && box->defaultButton() == ok;
  seen.okIsEscape = ok != nullptr && box->escapeButton() == ok;
  seen.applicationModal = box->isModal() && box->windowModality() == Qt::ApplicationModal;
  // Stored before the closing step below, while the box can still be read.
  seen_.push_back(seen);

  // Without a focused child the key goes to the box itself.
  QWidget* target = box->focusWidget() != nullptr ? box->focusWidget() : box;
  switch (how_) {
    case CloseBy::Enter:
      QTest::keyClick(target, Qt::Key_Return);
      break;
    case CloseBy::Escape:
      QTest::keyClick(target, Qt::Key_Escape);
      break;
    case CloseBy::ClickOk:
      if (ok != nullptr) QTest::mouseClick(ok, Qt::LeftButton);
      break;
    case CloseBy::CloseBox:
      box->close();
      break;
  }
}

void TypeInto(QWidget* widget, const QString& text) {
  // "xy\n" splits into "xy" and "", so Enter is pressed once and nothing is typed after it.
  const QStringList runs = text.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < runs.size(); ++i) {
    if (i > 0) QTest::keyClick(widget, Qt::Key_Return);
    QTest::keyClicks(widget, runs[i]);
  }
}

int RunSuite(QObject& suite, int argc, char** argv) {
  vcl::TApplication application;
  application.Initialize();
  return QTest::qExec(&suite, argc, argv);
}
