// The main window as the program builds it, driven on Qt's offscreen
// platform against the scripted record manager.
#include <QApplication>
#include <QFontInfo>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <string>

#include "Graphics.h"
#include "VclQt.h"
#include "scripted_btrcall.h"
#include "ui/BtrvUnit1.h"
#include "ui/Form1Layout.h"
#include "ui/WindowOutlets.h"
#include "ui_test_support.h"

using vcl::MulDiv;
using vcl::qt::Widget;

namespace {

// A record as the record manager fills the data buffer: 20 unused bytes,
// then TextA (24 bytes) and TextB (28 bytes).
std::string Record(const std::string& textA, const std::string& textB) {
  // The filler is a visible letter, so a line that began at the wrong offset would show it. Each
  // resize pads with spaces or cuts to the field's end: 20 + 24 = 44, then 44 + 28 = 72.
  std::string record(20, 'L');
  record += textA;
  record.resize(44, ' ');
  record += textB;
  record.resize(72, ' ');
  return record;
}

// Width counts UTF-16 units, not code page 932 bytes. A double-byte character takes two bytes of
// the record but one unit here, so callers must lower the width by one for each of them.
QString Padded(const QString& text, int width) {
  return text + QString(width - text.size(), QLatin1Char(' '));
}

}  // namespace

// Drives a real TForm1 through mouse and key events and checks the widgets, the message boxes and
// the calls that reached the scripted record manager. Qt Test runs init and cleanup around every
// test function and every data row, so each starts with a new window, an empty script and an empty
// call log. A function whose name ends in _data supplies the rows for the function it is named
// after.
class Form1Test : public QObject {
  Q_OBJECT

  std::unique_ptr<TForm1> form_;

  vcl::qt::QtForm* Window() const { return vcl::qt::Window(*form_); }
  vcl::qt::QtMemo* List() const { return vcl::qt::Memo(form_->Memo1); }
  // Looks only at direct children of the client area, so a widget nested inside a control cannot
  // match.
  QWidget* Control(const QString& name) const {
    return Window()->ClientArea()->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
  }
  // The height that "0" measures in the window's font on this screen.
  int Measured() const { return vcl::qt::TextHeight(Window()->font()); }

 private slots:
  // The script is reset before the form is built, so calls made while it is built or shown would
  // be counted too. The wait for activation matters because several tests send keys to whichever
  // widget has the focus.
  void init() {
    scripted::Script({});
    form_ = std::make_unique<TForm1>();
    form_->Show();
    QVERIFY(QTest::qWaitForWindowActive(Window()));
  }
  // Harmless after a test that has already destroyed the form, as reset on an empty pointer does
  // nothing.
  void cleanup() { form_.reset(); }

  // Every control at its place from the layout, in creation order, scaled by
  // what the window's font measures on this screen.
  void controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("tabOrder");
    // The numbers are the unscaled ones of the layout; a tab order of -1 stands for a control that
    // stores none.
    QTest::newRow("Label1") << "Label1" << "label" << 40 << 32 << 70 << 15 << "Btrv OPEN" << -1;
    QTest::newRow("Label2") << "Label2" << "label" << 40 << 88 << 78 << 15 << "Btrv CLOSE" << -1;
    QTest::newRow("Label3") << "Label3" << "label" << 40 << 144 << 98 << 15 << "Btrv GETFIRST" << -1;
    QTest::newRow("Label4") << "Label4" << "label" << 40 << 200 << 98 << 15 << "Btrv GETFIRST" << -1;
    QTest::newRow("btnOpen") << "btnOpen" << "button" << 160 << 24 << 121 << 33 << "OPEN" << 0;
    QTest::newRow("Memo1") << "Memo1" << "memo" << 296 << 16 << 441 << 273 << "" << 1;
    QTest::newRow("btnCLOSE") << "btnCLOSE" << "button" << 160 << 80 << 121 << 33 << "CLOSE" << 2;
    QTest::newRow("btnGetFirst") << "btnGetFirst" << "button" << 160 << 136 << 121 << 33 << "GET First" << 3;
    QTest::newRow("btnGetNext") << "btnGetNext" << "button" << 160 << 192 << 121 << 33 << "GET Next" << 4;
  }
  void controls() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, caption);
    QFETCH(int, tabOrder);

    // The stored layout, at 120 pixels per inch, in creation order.
    const auto& stored = Form1Layout().Controls;
    // Stays -1 if no stored control has the name, which the check after the loop turns into a
    // failure.
    int index = -1;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      if (QString::fromUtf8(stored[i].Name.data(), stored[i].Name.size()) == name) index = int(i);
    }
    QVERIFY(index >= 0);
    static const QStringList creationOrder{"Label1", "Label2", "Label3", "Label4", "btnOpen",
                                           "Memo1", "btnCLOSE", "btnGetFirst", "btnGetNext"};
    QCOMPARE(index, creationOrder.indexOf(name));
    const vcl::TBounds b = stored[index].Bounds;
    QVERIFY(b == (vcl::TBounds{left, top, width, height}));
    QCOMPARE(stored[index].TabOrder.value_or(-1), tabOrder);

    // The real window: children in creation order, each at its scaled place.
    QWidget* control = Control(name);
    QVERIFY(control != nullptr);
    // The index must match among all children of the client area, so an additional child created
    // ahead of this control would fail the row.
    QCOMPARE(Window()->ClientArea()->children().indexOf(control), index);
    // The layout's coordinates go with a text height of 15. If this screen measures 12, a left of
    // 160 becomes 160 * 12 / 15 = 128; if it measures 15, nothing moves.
    const int m = Measured();
    QCOMPARE(control->pos(), QPoint(MulDiv(left, m, 15), MulDiv(top, m, 15)));
    if (kind == "label") {
      QVERIFY(dynamic_cast<vcl::TLabel*>(vcl::qt::ControlOf(control)) != nullptr);
      auto* label = qobject_cast<QLabel*>(control);
      QVERIFY(label != nullptr);
      QCOMPARE(label->text(), caption);
      // A label's stored width and height are compared with the layout above but not with the
      // widget, whose size follows the caption and font.
      QCOMPARE(label->size(), label->sizeHint());  // sized to its caption
      QCOMPARE(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
      QVERIFY(!label->wordWrap());
      QVERIFY(label->autoFillBackground());
      QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    } else {
      // Buttons and the memo keep their stored size, scaled by the same ratio as their position.
      QCOMPARE(control->size(), QSize(MulDiv(width, m, 15), MulDiv(height, m, 15)));
    }
    if (kind == "button") {
      auto* button = dynamic_cast<vcl::TButton*>(vcl::qt::ControlOf(control));
      QVERIFY(button != nullptr);
      QVERIFY(button->OnClick != nullptr);
      auto* push = qobject_cast<QPushButton*>(control);
      QCOMPARE(push->text(), caption);
      QVERIFY(push->autoDefault());
    }
    if (kind == "memo") QVERIFY(dynamic_cast<vcl::TMemo*>(vcl::qt::ControlOf(control)) != nullptr);
    // Labels and buttons take the window's font.
    if (kind != "memo") QVERIFY(!control->testAttribute(Qt::WA_SetFont));
  }

  // Checks that each field of the form points to the control of the same name, and that the
  // control's widget carries that name and sits directly in the client area. A swapped pair of
  // fields would otherwise send the clicks of other tests to the wrong button.
  void fieldsAreBound() {
    const std::pair<vcl::TControl*, const char*> fields[] = {
        {form_->btnOpen, "btnOpen"},         {form_->Memo1, "Memo1"},
        {form_->Label1, "Label1"},           {form_->Label2, "Label2"},
        {form_->btnCLOSE, "btnCLOSE"},       {form_->Label3, "Label3"},
        {form_->btnGetFirst, "btnGetFirst"}, {form_->Label4, "Label4"},
        {form_->btnGetNext, "btnGetNext"}};
    for (const auto& [field, name] : fields) {
      QVERIFY2(field != nullptr, name);
      QCOMPARE(field->Name(), std::string(name));
      QCOMPARE(Widget(*field)->objectName(), QString(name));
      QCOMPARE(Widget(*field)->parentWidget(), Window()->ClientArea());
    }
  }

  void windowAtStart() {
    QCOMPARE(Window()->windowTitle(), QString("Form1"));
    // The expected rectangle includes the window frame and, unlike the controls, is not scaled by
    // the measured text height.
    QCOMPARE(Window()->frameGeometry(), QRect(152, 148, 770, 332));
    QCOMPARE(List()->toPlainText(), QString());
    // OPEN has tab order 0, so it is the first to take the focus.
    QCOMPARE(QApplication::focusWidget(), Widget(*form_->btnOpen));
    // drawn as the default button
    QVERIFY(vcl::qt::WidgetAs<QPushButton>(form_->btnOpen)->isDefault());
    QVERIFY(scripted::Calls().empty());
    QVERIFY(!Window()->horizontalScrollBar()->isVisible());
    QVERIFY(!Window()->verticalScrollBar()->isVisible());
    QVERIFY(Window()->windowFlags() & Qt::WindowMinMaxButtonsHint);
  }

  // Closes the window and then destroys the form, so neither step may reach the record manager,
  // not even to close a file.
  void noCallAtShutDown() {
    Window()->close();
    form_.reset();
    QVERIFY(scripted::Calls().empty());
  }

  void fonts() {
    const int dpi = qRound(Window()->screen()->logicalDotsPerInchY());
    const QFont windowFont = Window()->font();
    // QFont::family gives the name that was asked for, while QFontInfo gives the font that Qt
    // found for it. Checking both shows that the requested name is kept and that the installed
    // substitute is used, so the test needs the IPA fonts on the machine.
    QCOMPARE(windowFont.family(), QString("ＭＳ Ｐゴシック"));
    QCOMPARE(QFontInfo(windowFont).family(), QString("IPAPGothic"));
    // The height of 15 belongs to 120 dots per inch: at 96 it becomes 15 * 96 / 120 = 12 pixels.
    QCOMPARE(windowFont.pixelSize(), -MulDiv(-15, dpi, 120));
    QVERIFY(!windowFont.bold() && !windowFont.italic() && !windowFont.underline());

    const QFont listFont = List()->font();
    QCOMPARE(listFont.family(), QString("ＭＳ ゴシック"));
    QCOMPARE(QFontInfo(listFont).family(), QString("IPAGothic"));
    const QFontMetrics listMetrics(listFont);
    // Equal advances for a narrow and a wide letter show that the list's font is fixed-pitch,
    // which keeps the record columns aligned.
    QCOMPARE(listMetrics.horizontalAdvance("i"), listMetrics.horizontalAdvance("W"));
    // The list's font follows the measured text height, like the controls' bounds, and not the
    // screen's resolution directly.
    QCOMPARE(listFont.pixelSize(), MulDiv(15, Measured(), 15));
    // The layout keeps its own names, in code page 932.
    QCOMPARE(vcl::qt::DecodeCodePage932(Form1Layout().Font.Name), QString("ＭＳ Ｐゴシック"));
    // Index 5 is Memo1 in creation order.
    QCOMPARE(vcl::qt::DecodeCodePage932(Form1Layout().Controls[5].Font->Name), QString("ＭＳ ゴシック"));
  }

  void tabOrder() {
    // The focus starts on OPEN, so the first Tab reaches the list and the fifth wraps round to
    // OPEN. The list is part of the cycle, so Tab must leave it and not be typed into it.
    const QList<QWidget*> forward{Widget(*form_->Memo1), Widget(*form_->btnCLOSE),
                                  Widget(*form_->btnGetFirst), Widget(*form_->btnGetNext),
                                  Widget(*form_->btnOpen)};
    for (QWidget* expected : forward) {
      // With no widget given, Qt Test sends the key to the widget that has the focus.
      QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget()->objectName(), expected->objectName());
    }
    // Going back from OPEN, the first in the order, wraps to the last one.
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), Widget(*form_->btnGetNext));
    // The default mark moves with the focus from button to button.
    QVERIFY(vcl::qt::WidgetAs<QPushButton>(form_->btnGetNext)->isDefault());
    QVERIFY(!vcl::qt::WidgetAs<QPushButton>(form_->btnOpen)->isDefault());
    QVERIFY(scripted::Calls().empty());
  }

  // Shrinks the window until the controls no longer fit, then enlarges it again. In layout units
  // the list reaches 296 + 441 = 737 across and 16 + 273 = 289 down, so 300 by 150 needs both
  // bars. The list must not move, since showing a bar is not scrolling.
  void autoScroll() {
    const QPoint memoAt = List()->pos();
    Window()->resize(300, 150);
    QTRY_VERIFY(Window()->horizontalScrollBar()->isVisible());
    QVERIFY(Window()->verticalScrollBar()->isVisible());
    QCOMPARE(List()->pos(), memoAt);
    Window()->resize(900, 500);
    QTRY_VERIFY(!Window()->horizontalScrollBar()->isVisible());
    QVERIFY(!Window()->verticalScrollBar()->isVisible());
    QCOMPARE(List()->pos(), memoAt);
  }

  // A click runs exactly one record operation and shows its boxes.
  void clicks_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QStringList>("boxes");
    // Columns are the button, the status the record manager answers, the operation number expected
    // in the call, and the boxes in the order they appear. On GET Next, status 9 gives one box and
    // status 7 gives two.
    QTest::newRow("OPEN") << "btnOpen" << 0 << 0 << QStringList{"FiLe Open Execute.0"};
    QTest::newRow("OPEN fails") << "btnOpen" << 12 << 0 << QStringList{"FiLe Open Not Execute.12"};
    QTest::newRow("CLOSE") << "btnCLOSE" << 0 << 1 << QStringList{"FiLe Close Execute.0"};
    QTest::newRow("CLOSE fails") << "btnCLOSE" << 3 << 1 << QStringList{"FiLe Close Not Execute.3"};
    QTest::newRow("GET First") << "btnGetFirst" << 0 << 12 << QStringList{"Btrv GetFirst Sucess.0"};
    QTest::newRow("GET Next at the end") << "btnGetNext" << 9 << 6 << QStringList{"Btrv Last Record.9"};
    QTest::newRow("GET Next fails") << "btnGetNext" << 7 << 6
                                    << QStringList{"Btrv GetNEXT Not Sucess.7", "Btrv Exec Error.7"};
  }
  void clicks() {
    QFETCH(QString, button);
    QFETCH(int, status);
    QFETCH(int, operation);
    QFETCH(QStringList, boxes);
    // Text put in beforehand shows that none of these clicks changes the list, including a GET
    // First that succeeds.
    List()->setPlainText("kept");
    scripted::Script({scripted::Reply(std::int16_t(status))});
    // Created before the click, because a modal box holds up mouseClick until something closes it.
    BoxWatcher watcher;
    QTest::mouseClick(Control(button), Qt::LeftButton);
    QCOMPARE(scripted::Calls().size(), std::size_t{1});
    QCOMPARE(int(scripted::Calls()[0].operation), operation);
    QCOMPARE(watcher.Texts(), boxes);
    for (const SeenBox& box : watcher.Seen()) QCOMPARE(box.title, QString("情報"));
    QCOMPARE(List()->toPlainText(), QString("kept"));
    QCOMPARE(Window()->windowTitle(), QString("Form1"));
  }

  void enterOnFocusedButton() {
    scripted::Script({scripted::Reply(0)});
    BoxWatcher watcher(CloseBy::Enter);
    // OPEN has the focus after init, so Return presses it, and operation 0 confirms which button
    // ran.
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    QCOMPARE(scripted::Calls().size(), std::size_t{1});
    QCOMPARE(int(scripted::Calls()[0].operation), 0);
    QCOMPARE(watcher.Texts(), QStringList{"FiLe Open Execute.0"});
    // The window's focus stays on OPEN for when it is active again.
    QCOMPARE(Window()->focusWidget(), Widget(*form_->btnOpen));
  }

  // Return in the list must break the line and not press a default button, so the call log has to
  // stay empty.
  void enterInList() {
    List()->setFocus();
    TypeInto(List(), "ab\ncd");
    QCOMPARE(List()->toPlainText(), QString("ab\ncd"));
    QVERIFY(scripted::Calls().empty());
  }

  // GET Next appends each record's 52 bytes as a line, cut at a NUL and
  // decoded as code page 932.
  void recordLines_data() {
    QTest::addColumn<QByteArrayList>("textA");
    QTest::addColumn<QByteArrayList>("textB");
    QTest::addColumn<QString>("expected");
    const QString aiu = QString::fromUtf8("あいう");
    // The empty last element makes join end the text with a line break, so the list is expected to
    // end in an empty line after the fifth record.
    QTest::newRow("five records in order")
        << QByteArrayList{"r1", "r2", "r3", "r4", "r5"} << QByteArrayList{"b", "b", "b", "b", "b"}
        << QStringList{Padded("r1", 24) + Padded("b", 28), Padded("r2", 24) + Padded("b", 28),
                       Padded("r3", 24) + Padded("b", 28), Padded("r4", 24) + Padded("b", 28),
                       Padded("r5", 24) + Padded("b", 28), ""}
               .join('\n');
    // The three double-byte characters fill 6 of the 24 bytes and leave 18 spaces, hence 3 + 18 =
    // 21 units. Half-width katakana take one byte each, so the second field keeps its width of 28.
    QTest::newRow("Shift-JIS text")
        << QByteArrayList{"\x82\xa0\x82\xa2\x82\xa4"} << QByteArrayList{"\xb1\xb2"}
        << Padded(aiu, 21) + Padded(QString::fromUtf8("ｱｲ"), 28) + "\n";
    // The NUL at the start of TextB ends the line after TextA and takes the line's own break with
    // it. The next record then brings a break in front of its text, so this result ends without
    // one. The byte count is passed explicitly because a plain literal would end at its first NUL.
    QTest::newRow("NUL at byte 25 shows 24 bytes")
        << QByteArrayList{"ABCDEFGHIJKLMNOPQRSTUVWX", "next"}
        << QByteArrayList{QByteArray("\0tail", 5), "b"}
        << "ABCDEFGHIJKLMNOPQRSTUVWX\n" + Padded("next", 24) + Padded("b", 28);
    // The second record adds nothing at all, not even an empty line, so the third follows directly
    // on the first.
    QTest::newRow("first byte NUL")
        << QByteArrayList{"first", QByteArray("\0x", 2), "third"} << QByteArrayList{"b", "b", "b"}
        << Padded("first", 24) + Padded("b", 28) + "\n" + Padded("third", 24) + Padded("b", 28) + "\n";
    // Each undecodable byte becomes one U+FFFD and keeps its column: 1 + 23 = 24 units in the
    // first field. The lead byte 0x82 is followed by a padding space, which is not swallowed with
    // it, so the second field still has 28.
    QTest::newRow("undecodable bytes stay visible")
        << QByteArrayList{"\x80x", "y"} << QByteArrayList{"b\x82", "b"}
        << QString(QChar(0xFFFD)) + Padded("x", 23) + Padded("b" + QString(QChar(0xFFFD)), 28) + "\n" +
               Padded("y", 24) + Padded("b", 28) + "\n";
  }
  void recordLines() {
    QFETCH(QByteArrayList, textA);
    QFETCH(QByteArrayList, textB);
    QFETCH(QString, expected);
    std::vector<scripted::Reply> replies;
    for (qsizetype i = 0; i < textA.size(); ++i) {
      // One reply for each click, in order; a further click would get the default answer of status
      // 0 with no record.
      replies.emplace_back(0, Record(textA[i].toStdString(), textB[i].toStdString()));
    }
    scripted::Script(replies);
    BoxWatcher watcher;
    for (qsizetype i = 0; i < textA.size(); ++i) {
      QTest::mouseClick(Widget(*form_->btnGetNext), Qt::LeftButton);
    }
    QCOMPARE(List()->toPlainText(), expected);
    // A GET Next that succeeds shows no box, unlike the other three buttons.
    QVERIFY(watcher.Seen().empty());
    QCOMPARE(scripted::Calls().size(), std::size_t(textA.size()));
  }

  // Once the event loop runs again, the list shows its newest line.
  void listScrollsToNewestLine() {
    // Lines are added directly, without clicks or the record manager; their letters cycle through
    // a to z, so neighbouring lines differ.
    for (int i = 0; i < 200; ++i) AddRecordLine(*form_->Memo1, std::string(52, 'a' + i % 26));
    QTRY_VERIFY(List()->viewport()->rect().contains(List()->cursorRect()));
    // The list has to scroll even though its scroll bar stays hidden.
    QVERIFY(List()->verticalScrollBar()->value() > 0);
    QVERIFY(!List()->verticalScrollBar()->isVisible());
  }

  void typedTextThenRecords() {
    List()->setFocus();
    TypeInto(List(), "typed");
    // Selects the first two letters of the typed text. If a record line were inserted at the
    // selection, it would replace "ty", and the comparison below would fail.
    QTextCursor selection = List()->textCursor();
    selection.setPosition(0);
    selection.setPosition(2, QTextCursor::KeepAnchor);
    List()->setTextCursor(selection);
    scripted::Script({scripted::Reply(0, Record("one", "1")), scripted::Reply(0, Record("two", "2"))});
    QTest::mouseClick(Widget(*form_->btnGetNext), Qt::LeftButton);
    QTest::mouseClick(Widget(*form_->btnGetNext), Qt::LeftButton);
    // The typed line has no break at its end, so each record brings one in front of its text and
    // the list ends without one.
    QCOMPARE(List()->toPlainText(),
             "typed\n" + Padded("one", 24) + Padded("1", 28) + "\n" + Padded("two", 24) + Padded("2", 28));
    QVERIFY(!List()->textCursor().hasSelection());
  }

  // Undo takes back neither a listed line nor the typing before it.
  void listedLinesCannotBeUndone() {
    // Typing comes first so that there is an edit which undo could otherwise take back.
    List()->setFocus();
    TypeInto(List(), "typed");
    AddRecordLine(*form_->Memo1, std::string(52, 'r'));
    const QString listed = List()->toPlainText();
    QVERIFY(!List()->document()->isUndoAvailable());
    // Sends the real key as well, so the shortcut is tested and not only the document's undo
    // state.
    QTest::keyClick(List(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(List()->toPlainText(), listed);
  }

  // An exception from the record manager ends in an error box with the
  // application's title; the window keeps working.
  void recordManagerThrows() {
    scripted::Reply fault;
    fault.throws = true;
    // The second reply is an ordinary success, so the click on OPEN shows that the window still
    // handles calls after the exception.
    scripted::Script({fault, scripted::Reply(0)});
    BoxWatcher watcher;
    QTest::mouseClick(Widget(*form_->btnGetNext), Qt::LeftButton);
    QTest::mouseClick(Widget(*form_->btnOpen), Qt::LeftButton);
    QCOMPARE(scripted::Calls().size(), std::size_t{2});
    QCOMPARE(watcher.Seen().size(), std::size_t{2});
    // The title is the test program's name, whereas the boxes for record operations carry their
    // own fixed title.
    QCOMPARE(watcher.Seen()[0].title, QString("form1_test"));
    QCOMPARE(watcher.Seen()[0].text, QString("record manager fault"));
    QCOMPARE(watcher.Seen()[0].icon, QMessageBox::Critical);
    QCOMPARE(watcher.Seen()[1].text, QString("FiLe Open Execute.0"));
    QVERIFY(Window()->isVisible());
  }
};

BTRV_QTEST_MAIN(Form1Test)
#include "form1_test.moc"
