// The window-class layer on its own: layout arithmetic, the line list's
// append rule, the message box, key handling of buttons and the one place
// where exceptions from event handlers end.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTextCursor>

#include <memory>
#include <stdexcept>

#include "Dialogs.h"
#include "FormLayout.h"
#include "Forms.h"
#include "StdCtrls.h"
#include "ui_test_support.h"

using vcl::TBounds;
using vcl::TControlKind;
using vcl::TMsgDlgType;

Q_DECLARE_METATYPE(CloseBy)
Q_DECLARE_METATYPE(TBounds)

namespace {

const vcl::TFormLayout& SampleLayout() {
  static const vcl::TFormLayout layout{
      "Sample", {10, 20, 400, 300}, "Sample", {"ＭＳ Ｐゴシック", -15, vcl::SHIFTJIS_CHARSET},
      120, 15,
      {
          {"Label", TControlKind::Label, {40, 32, 70, 15}, "L", {}, {}, {}},
          {"List", TControlKind::Memo, {296, 16, 441, 273}, {}, 0, {},
           vcl::TFontSpec{"ＭＳ ゴシック", -15, vcl::SHIFTJIS_CHARSET}},
      }};
  return layout;
}

// A form built from SampleLayout, listing its two controls.
class TSampleForm : public vcl::TForm {
 public:
  vcl::TLabel* Label = nullptr;
  vcl::TMemo* List = nullptr;
  TSampleForm() { LoadLayout(SampleLayout(), {Field("Label", Label), Field("List", List)}, {}); }
};

// Lists a field under a name the layout does not use, and one of the wrong
// class: building it must fail loudly rather than leave a field unset.
class TMislabelledForm : public vcl::TForm {
 public:
  vcl::TLabel* Label = nullptr;
  vcl::TLabel* List = nullptr;
  explicit TMislabelledForm(bool wrongClass) {
    if (wrongClass) {
      LoadLayout(SampleLayout(), {Field("Label", Label), Field("List", List)}, {});
    } else {
      LoadLayout(SampleLayout(), {Field("Label", Label)}, {});
    }
  }
};

}  // namespace

class VclTest : public QObject {
  Q_OBJECT

 private slots:
  void mulDiv_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("numerator");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<int>("expected");
    QTest::newRow("font at 96 dpi") << -15 << 96 << 120 << -12;
    QTest::newRow("font at 144 dpi") << -15 << 144 << 120 << -18;
    QTest::newRow("rounds down") << 296 << 13 << 15 << 257;  // 256.53
    QTest::newRow("rounds up") << 441 << 13 << 15 << 382;    // 382.2 → 382
    QTest::newRow("half away from zero") << 5 << 3 << 2 << 8;
    QTest::newRow("negative half away from zero") << -5 << 3 << 2 << -8;
    QTest::newRow("identity") << 737 << 15 << 15 << 737;
  }
  void mulDiv() {
    QFETCH(int, n);
    QFETCH(int, numerator);
    QFETCH(int, denominator);
    QFETCH(int, expected);
    QCOMPARE(vcl::MulDiv(n, numerator, denominator), expected);
  }

  void scaleLayout_data() {
    QTest::addColumn<int>("measured");
    QTest::addColumn<TBounds>("label");
    QTest::addColumn<TBounds>("list");
    QTest::addColumn<int>("listFontHeight");
    QTest::newRow("font measures as stored") << 15 << TBounds{40, 32, 70, 15}
                                             << TBounds{296, 16, 441, 273} << -15;
    QTest::newRow("smaller font") << 12 << TBounds{32, 26, 56, 12}
                                  << TBounds{237, 13, 353, 218} << -12;
    QTest::newRow("13 pixels") << 13 << TBounds{35, 28, 61, 13}
                               << TBounds{257, 14, 382, 237} << -13;
    QTest::newRow("larger font") << 18 << TBounds{48, 38, 84, 18}
                                 << TBounds{355, 19, 529, 328} << -18;
  }
  void scaleLayout() {
    QFETCH(int, measured);
    QFETCH(TBounds, label);
    QFETCH(TBounds, list);
    QFETCH(int, listFontHeight);
    const vcl::TFormLayout scaled = vcl::ScaleLayout(SampleLayout(), measured);
    QVERIFY(scaled.Controls[0].Bounds == label);
    QVERIFY(scaled.Controls[1].Bounds == list);
    QCOMPARE(scaled.Controls[1].Font->Height, listFontHeight);
    QVERIFY(!scaled.Controls[0].Font);  // still the window's font
    // The window itself keeps its stored place, size and font.
    QVERIFY(scaled.Bounds == SampleLayout().Bounds);
    QVERIFY(scaled.Font == SampleLayout().Font);
    QCOMPARE(scaled.TextHeight, measured);
    QVERIFY(vcl::ControlExtent(scaled) == (TBounds{0, 0, list.Right(), list.Bottom()}));
  }

  void screenFontHeight_data() {
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("height");
    QTest::newRow("120 dpi") << 120 << -15;
    QTest::newRow("96 dpi") << 96 << -12;
    QTest::newRow("144 dpi") << 144 << -18;
    QTest::newRow("192 dpi") << 192 << -24;
  }
  void screenFontHeight() {
    QFETCH(int, dpi);
    QFETCH(int, height);
    QCOMPARE(vcl::ScreenFontHeight(SampleLayout(), dpi), height);
  }

  // Appending to a list that may hold the user's own text. Lines are given
  // with '|' standing for a NUL character.
  void appendLines_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty list") << "" << QStringList{"a", "b"} << "a\nb\n";
    QTest::newRow("typed text without a line break")
        << "xy" << QStringList{"a", "b"} << "xy\na\nb";
    QTest::newRow("typed text ending with a line break")
        << "xy\n" << QStringList{"a", "b"} << "xy\na\nb\n";
    QTest::newRow("cut at a NUL loses its line break")
        << "" << QStringList{"abc|def", "g"} << "abc\ng";
    QTest::newRow("first character NUL in an empty list")
        << "" << QStringList{"|x", "g"} << "g\n";
    QTest::newRow("first character NUL after a full line")
        << "" << QStringList{"a", "|x", "b"} << "a\nb\n";
    QTest::newRow("first character NUL after typed text")
        << "xy" << QStringList{"|x", "b"} << "xy\nb\n";
    QTest::newRow("only empty lines") << "" << QStringList{"", ""} << "\n\n";
  }
  void appendLines() {
    QFETCH(QString, typed);
    QFETCH(QStringList, lines);
    QFETCH(QString, expected);
    vcl::TMemo memo(nullptr);
    TypeInto(&memo, typed);
    for (QString line : lines) memo.Lines->Add(line.replace(QLatin1Char('|'), QChar(0)));
    QCOMPARE(memo.toPlainText(), expected);
    QVERIFY(!memo.textCursor().hasSelection());
    QCOMPARE(memo.textCursor().position(), memo.document()->characterCount() - 1);
  }

  void appendGivesUpSelection() {
    vcl::TMemo memo(nullptr);
    QTest::keyClicks(&memo, "hello");
    QTextCursor selection = memo.textCursor();
    selection.setPosition(1);
    selection.setPosition(3, QTextCursor::KeepAnchor);
    memo.setTextCursor(selection);
    memo.Lines->Add("line");
    QCOMPARE(memo.toPlainText(), QString("hello\nline"));
    QVERIFY(!memo.textCursor().hasSelection());
    // Typing goes on at the end, not into the old selection.
    QTest::keyClicks(&memo, "!");
    QCOMPARE(memo.toPlainText(), QString("hello\nline!"));
  }

  void memoSettings() {
    vcl::TMemo memo(nullptr);
    QVERIFY(!memo.isReadOnly());
    QCOMPARE(memo.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(memo.tabChangesFocus());
    QCOMPARE(memo.frameShadow(), QFrame::Sunken);
    QCOMPARE(memo.toPlainText(), QString());
  }

  void messageBox_data() {
    QTest::addColumn<CloseBy>("closeBy");
    QTest::newRow("Enter") << CloseBy::Enter;
    QTest::newRow("Esc") << CloseBy::Escape;
    QTest::newRow("OK clicked") << CloseBy::ClickOk;
    QTest::newRow("close box") << CloseBy::CloseBox;
  }
  void messageBox() {
    QFETCH(CloseBy, closeBy);
    BoxWatcher watcher(closeBy);
    vcl::MessageDlg("FiLe Open Execute.0", TMsgDlgType::mtInformation);
    QCOMPARE(watcher.Seen().size(), std::size_t{1});
    const SeenBox& box = watcher.Seen()[0];
    QCOMPARE(box.title, QString("情報"));
    QCOMPARE(box.text, QString("FiLe Open Execute.0"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QStringList{"OK"});
    QVERIFY(box.okIsDefault);
    QVERIFY(box.okIsEscape);
    QVERIFY(box.applicationModal);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  void messageBoxFrame() {
    vcl::TMessageForm box("text", TMsgDlgType::mtInformation, "情報");
    const Qt::WindowFlags flags = box.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(box.parentWidget() == nullptr);
  }

  void messageBoxCentredOnScreen() {
    // A window in the screen's corner does not draw the box to itself.
    QWidget corner;
    corner.setGeometry(0, 0, 200, 100);
    corner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&corner));
    BoxWatcher watcher;
    vcl::MessageDlg("centred", TMsgDlgType::mtInformation);
    QCOMPARE(watcher.Seen().size(), std::size_t{1});
    const QRect frame = watcher.Seen()[0].frame;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(qAbs(frame.center().x() - available.center().x()) <= 1 &&
                 qAbs(frame.center().y() - available.center().y()) <= 1,
             qPrintable(QString("box at %1,%2 %3x%4")
                            .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
  }

  void centredRect() {
    QCOMPARE(vcl::CenteredRect(QSize(200, 100), QRect(0, 0, 800, 600)), QRect(300, 250, 200, 100));
    QCOMPARE(vcl::CenteredRect(QSize(200, 100), QRect(100, 30, 800, 570)), QRect(400, 265, 200, 100));
  }

  void buttonKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("clicks");
    QTest::newRow("Enter") << int(Qt::Key_Return) << 1;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << 1;
    QTest::newRow("Space") << int(Qt::Key_Space) << 1;
    QTest::newRow("Esc") << int(Qt::Key_Escape) << 0;
  }
  void buttonKeys() {
    QFETCH(int, key);
    QFETCH(int, clicks);
    QWidget window;
    auto* other = new vcl::TButton(&window);
    auto* button = new vcl::TButton(&window);
    other->setGeometry(0, 0, 80, 30);
    button->setGeometry(0, 40, 80, 30);
    int clicked = 0;
    vcl::TObject* sender = nullptr;
    button->OnClick = [&](vcl::TObject* s) { ++clicked; sender = s; };
    other->OnClick = [](vcl::TObject*) { QFAIL("the other button was clicked"); };
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    button->setFocus();
    QVERIFY(button->hasFocus());
    QVERIFY(button->isDefault());  // drawn with the default-button frame
    QVERIFY(!other->isDefault());
    QVERIFY(!button->testAttribute(Qt::WA_InputMethodEnabled));
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key));  // to the focus widget
    QCOMPARE(clicked, clicks);
    if (clicks > 0) QCOMPARE(sender, static_cast<vcl::TObject*>(button));
  }

  // An exception from a click handler ends in one error box with the
  // application's title, and the button keeps working.
  void exceptionFromHandler_data() {
    QTest::addColumn<bool>("standard");
    QTest::addColumn<QString>("text");
    QTest::newRow("std::exception") << true << "boom";
    QTest::newRow("unknown type") << false << "Exception of unknown type.";
  }
  void exceptionFromHandler() {
    QFETCH(bool, standard);
    QFETCH(QString, text);
    vcl::TButton button(nullptr);
    int calls = 0;
    button.OnClick = [&](vcl::TObject*) {
      if (++calls > 1) return;
      if (standard) throw std::runtime_error("boom");
      throw 42;
    };
    BoxWatcher watcher(CloseBy::Escape);
    button.click();
    QCOMPARE(watcher.Seen().size(), std::size_t{1});
    const SeenBox& box = watcher.Seen()[0];
    QCOMPARE(box.title, vcl::Application->Title());
    QCOMPARE(box.title, QString("vcl_test"));
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QStringList{"OK"});
    button.click();
    QCOMPARE(calls, 2);
    QCOMPARE(watcher.Seen().size(), std::size_t{1});
  }

  void layoutBindsEveryField() {
    QVERIFY_THROWS_EXCEPTION(std::logic_error, TMislabelledForm(false));
    QVERIFY_THROWS_EXCEPTION(std::logic_error, TMislabelledForm(true));
    TSampleForm form;
    QVERIFY(form.Label != nullptr && form.List != nullptr);
    QCOMPARE(form.List->font().family(), QString("ＭＳ ゴシック"));
  }

  // Last: the application's main form is created once per process.
  void runUntilMainFormCloses() {
    TSampleForm* form = nullptr;
    vcl::Application->CreateForm(form);
    QVERIFY(form != nullptr);
    QCOMPARE(vcl::Application->MainForm(), static_cast<vcl::TForm*>(form));
    QPointer<vcl::TMemo> list = form->List;
    bool shown = false;
    QTimer::singleShot(0, [&] {
      shown = form->isVisible() && form->focusWidget() == form->List;
      form->close();
    });
    vcl::Application->Run();  // returns once the main form is closed
    QVERIFY(shown);
    QVERIFY(!form->isVisible());
    QVERIFY(!list.isNull());  // destroyed with the application object, not before
  }
};

BTRV_QTEST_MAIN(VclTest)
#include "vcl_test.moc"
