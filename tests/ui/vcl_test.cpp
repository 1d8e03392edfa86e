// The window-class layer's Qt backend on its own: the line list's append
// rule, the message box, key handling of buttons, code page 932 decoding and
// the one place where exceptions from event handlers end.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTextCursor>

#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "VclQt.h"
#include "code_page_932_cases.h"
#include "ui_test_support.h"
#include "vcl/Dialogs.h"
#include "vcl/FormLayout.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

using vcl::TControlKind;
using vcl::TMsgDlgType;
using vcl::qt::Widget;

Q_DECLARE_METATYPE(CloseBy)

namespace {

// "ＭＳ Ｐゴシック" and "ＭＳ ゴシック" in code page 932, as layouts store them.
constexpr const char* kPGothic = "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";
constexpr const char* kGothic = "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e";

// Lines given as text with '|' standing for a NUL byte.
void AddLines(vcl::TMemo& memo, const QStringList& lines) {
  for (const QString& line : lines) {
    const QByteArray bytes = line.toLatin1().replace('|', '\0');
    memo.Lines->Add(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
}

const vcl::TFormLayout& SampleLayout() {
  static const vcl::TFormLayout layout{
      "Sample", {10, 20, 400, 300}, "Sample", {kPGothic, -15, vcl::TFontCharset::ShiftJis},
      120, 15,
      {
          {"Label", TControlKind::Label, {40, 32, 70, 15}, "L", {}, {}, {}},
          {"List", TControlKind::Memo, {296, 16, 441, 273}, {}, 0, {},
           vcl::TFontSpec{kGothic, -15, vcl::TFontCharset::ShiftJis}},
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
    vcl::qt::QtMemo* box = vcl::qt::Memo(&memo);
    TypeInto(box, typed);
    AddLines(memo, lines);
    QCOMPARE(box->toPlainText(), expected);
    QVERIFY(!box->textCursor().hasSelection());
    QCOMPARE(box->textCursor().position(), box->document()->characterCount() - 1);
  }

  void appendGivesUpSelection() {
    vcl::TMemo memo(nullptr);
    vcl::qt::QtMemo* box = vcl::qt::Memo(&memo);
    QTest::keyClicks(box, "hello");
    QTextCursor selection = box->textCursor();
    selection.setPosition(1);
    selection.setPosition(3, QTextCursor::KeepAnchor);
    box->setTextCursor(selection);
    memo.Lines->Add("line");
    QCOMPARE(box->toPlainText(), QString("hello\nline"));
    QVERIFY(!box->textCursor().hasSelection());
    // Typing goes on at the end, not into the old selection.
    QTest::keyClicks(box, "!");
    QCOMPARE(box->toPlainText(), QString("hello\nline!"));
  }

  void memoSettings() {
    vcl::TMemo memo(nullptr);
    const vcl::qt::QtMemo* box = vcl::qt::Memo(&memo);
    QVERIFY(!box->isReadOnly());
    QCOMPARE(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(box->tabChangesFocus());
    QCOMPARE(box->frameShadow(), QFrame::Sunken);
    QCOMPARE(box->toPlainText(), QString());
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
    vcl::qt::TMessageForm box("text", TMsgDlgType::mtInformation, "情報");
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
    QCOMPARE(vcl::qt::CenteredRect(QSize(200, 100), QRect(0, 0, 800, 600)), QRect(300, 250, 200, 100));
    QCOMPARE(vcl::qt::CenteredRect(QSize(200, 100), QRect(100, 30, 800, 570)),
             QRect(400, 265, 200, 100));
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
    vcl::TForm window;
    vcl::TButton other(&window);
    vcl::TButton button(&window);
    auto* otherWidget = vcl::qt::WidgetAs<QPushButton>(&other);
    auto* buttonWidget = vcl::qt::WidgetAs<QPushButton>(&button);
    otherWidget->setGeometry(0, 0, 80, 30);
    buttonWidget->setGeometry(0, 40, 80, 30);
    int clicked = 0;
    vcl::TObject* sender = nullptr;
    button.OnClick = [&](vcl::TObject* s) { ++clicked; sender = s; };
    other.OnClick = [](vcl::TObject*) { QFAIL("the other button was clicked"); };
    vcl::qt::Window(window)->show();
    QVERIFY(QTest::qWaitForWindowActive(vcl::qt::Window(window)));
    buttonWidget->setFocus();
    QVERIFY(buttonWidget->hasFocus());
    QVERIFY(buttonWidget->isDefault());  // drawn with the default-button frame
    QVERIFY(!otherWidget->isDefault());
    QVERIFY(!buttonWidget->testAttribute(Qt::WA_InputMethodEnabled));
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key));  // to the focus widget
    QCOMPARE(clicked, clicks);
    if (clicks > 0) QCOMPARE(sender, static_cast<vcl::TObject*>(&button));
  }

  // Code page 932 as the Qt backend decodes every text it is handed: the
  // table that the Win32 suite runs too.
  void decode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    for (const vcl_cases::CodePage932Case& c : vcl_cases::kCodePage932Cases) {
      QTest::newRow(c.name) << QByteArray(c.bytes.data(), static_cast<qsizetype>(c.bytes.size()))
                            << vcl::qt::FromUtf16(c.text);
    }
  }
  void decode() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(vcl::qt::DecodeCodePage932(std::string_view(bytes.constData(), bytes.size())), text);
  }

  // Each record's bytes decode on their own: none pairs with the line break
  // after it or swallows a byte of its own, so every record has a line of
  // its own, and the line breaks stand between the records and nowhere
  // else. The same records as in the Win32 suite.
  void recordsKeepTheirLines() {
    vcl::TMemo memo(nullptr);
    QString expected;
    for (const std::string_view record : vcl_cases::kRecordsThatEndOddly) {
      memo.Lines->Add(record);
      expected += vcl::qt::DecodeCodePage932(record) + "\n";
    }
    const QString text = vcl::qt::Memo(&memo)->toPlainText();
    QCOMPARE(text, expected);
    QCOMPARE(text.count('\n'), qsizetype(std::size(vcl_cases::kRecordsThatEndOddly)));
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
    vcl::qt::WidgetAs<QPushButton>(&button)->click();
    QCOMPARE(watcher.Seen().size(), std::size_t{1});
    const SeenBox& box = watcher.Seen()[0];
    QCOMPARE(box.title, QString::fromStdString(vcl::Application->Title()));
    QCOMPARE(box.title, QString("vcl_test"));
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QStringList{"OK"});
    vcl::qt::WidgetAs<QPushButton>(&button)->click();
    QCOMPARE(calls, 2);
    QCOMPARE(watcher.Seen().size(), std::size_t{1});
  }

  // A click that reaches a button while a box is up (as a tool's
  // programmatic click does; real input cannot) runs no handler inside the
  // box; after the box, clicks work again.
  void noClickWhileABoxIsUp() {
    vcl::TButton button(nullptr);
    auto* widget = vcl::qt::WidgetAs<QPushButton>(&button);
    int clicks = 0;
    button.OnClick = [&](vcl::TObject*) {
      if (++clicks == 1) QTimer::singleShot(0, widget, [widget] { widget->click(); });
      vcl::MessageDlg("box " + std::to_string(clicks), TMsgDlgType::mtInformation);
    };
    BoxWatcher watcher;
    widget->click();
    QCOMPARE(clicks, 1);
    QCOMPARE(watcher.Texts(), QStringList{"box 1"});
    widget->click();
    QCOMPARE(clicks, 2);
    QCOMPARE(watcher.Texts(), (QStringList{"box 1", "box 2"}));
  }

  void layoutBindsEveryField() {
    QVERIFY_THROWS_EXCEPTION(std::logic_error, TMislabelledForm(false));
    QVERIFY_THROWS_EXCEPTION(std::logic_error, TMislabelledForm(true));
    TSampleForm form;
    QVERIFY(form.Label != nullptr && form.List != nullptr);
    QCOMPARE(Widget(*form.List)->font().family(), QString("ＭＳ ゴシック"));
  }

  // Last: the application's main form is created once per process.
  void runUntilMainFormCloses() {
    TSampleForm* form = nullptr;
    vcl::Application->CreateForm(form);
    QVERIFY(form != nullptr);
    QCOMPARE(vcl::Application->MainForm(), static_cast<vcl::TForm*>(form));
    QPointer<QWidget> list = Widget(*form->List);
    vcl::qt::QtForm* window = vcl::qt::Window(*form);
    bool shown = false;
    QTimer::singleShot(0, [&] {
      shown = window->isVisible() && window->focusWidget() == list;
      window->close();
    });
    vcl::Application->Run();  // returns once the main form is closed
    QVERIFY(shown);
    QVERIFY(!window->isVisible());
    QVERIFY(!list.isNull());  // destroyed with the application object, not before
  }
};

BTRV_QTEST_MAIN(VclTest)
#include "vcl_test.moc"
