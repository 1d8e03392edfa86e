// Appends 100,000 record lines through AddRecordLine on the real main
// window, and inserts the same decoded lines into a bare QPlainTextEdit:
// cost per line early and late, total time and resident memory.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "BtrvRecords.h"
#include "BtrvUnit1.h"
#include "Graphics.h"
#include "WindowOutlets.h"
#include "bench_ui_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 100000;
constexpr int kWindow = 1000;

// Record line i: 52 bytes of Shift-JIS text, as read-next lists them.
std::string RecordLine(int i) {
  char textA[25];
  std::snprintf(textA, sizeof textA, "%08d \x83\x65\x83\x58\x83\x67 ", i);  // "テスト"
  std::string line(textA);
  line.resize(24, ' ');
  line += "\x93\x8c\x8b\x9e\x93\x73 \xb1\xb2\xb3 customer";  // "東京都 ｱｲｳ"
  line.resize(btrv::RecordLineSize, ' ');
  return line;
}

// Appends kLines lines: prepare(bytes) untimed, then append(prepared) timed.
// Prints: first-1000 ns, last-1000 ns, total ns, resident KiB.
template <class Prepare, class Append>
void Measure(Prepare prepare, Append append) {
  double total = 0;
  double first = 0;
  double last = 0;
  for (int i = 0; i < kLines; ++i) {
    const auto prepared = prepare(RecordLine(i));
    const auto start = Clock::now();
    append(prepared);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    total += ns;
    if (i < kWindow) first += ns;
    if (i >= kLines - kWindow) last += ns;
  }
  QApplication::processEvents();
  std::printf("%.0f %.0f %.0f %ld\n", first, last, total, bench_ui::ResidentKiB());
}

int RunWindow(int argc, char** argv) {
  vcl::TApplication application(argc, argv);
  auto form = std::make_unique<TForm1>();
  form->Show();
  QApplication::processEvents();
  Measure([](std::string line) { return line; },
          [&](const std::string& line) { AddRecordLine(*form->Memo1, line); });
  return 0;
}

// The peer: the same decoded lines, each with its line break, inserted at
// the end of a bare QPlainTextEdit of the list's size and font.
int RunBare(int argc, char** argv) {
  QApplication application(argc, argv);
  vcl::RegisterFontSubstitutes();
  QPlainTextEdit box;
  box.setFont(vcl::MakeFont({"ＭＳ ゴシック", -13, vcl::SHIFTJIS_CHARSET}));
  box.setGeometry(400, 200, 382, 237);
  box.show();
  QApplication::processEvents();
  Measure([](const std::string& line) { return DecodeCodePage932(line) + QLatin1Char('\n'); },
          [&](const QString& text) {
            QTextCursor cursor(box.document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(text);
          });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "window") == 0) return RunWindow(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "bare") == 0) return RunBare(argc, argv);

  const auto window = bench_ui::RunChild(argv[0], "window");
  const auto bare = bench_ui::RunChild(argv[0], "bare");
  if (window.size() != 4 || bare.size() != 4) {
    std::fprintf(stderr, "bench_ui_append: unexpected output from a child\n");
    return 1;
  }
  std::printf("Appending %d record lines to the list (offscreen)\n", kLines);
  bench_ui::PrintHeader();
  bench_ui::PrintFigure("window: per line, last 1000 vs first 1000", window[1] / kWindow / 1000,
                        window[0] / kWindow / 1000, "us", 1.5);
  bench_ui::PrintFigure("window total vs bare QPlainTextEdit", window[2] / 1e9, bare[2] / 1e9, "s",
                        1.3);
  bench_ui::PrintFigure("bare: per line, last 1000 vs first 1000 (info)", bare[1] / kWindow / 1000,
                        bare[0] / kWindow / 1000, "us", 1.5);
  bench_ui::PrintFigure("resident memory with the lines vs bare", window[3] / 1024.0,
                        bare[3] / 1024.0, "MB", 1.2);
  return 0;
}
