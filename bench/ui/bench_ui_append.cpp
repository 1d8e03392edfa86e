// Appends 100,000 record lines through AddRecordLine on the real main
// window, and inserts the same decoded lines into a bare QPlainTextEdit:
// cost per line early and late, total time and resident memory.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Graphics.h"
#include "VclQt.h"
#include "bench_ui_support.h"
#include "records/BtrvRecords.h"
#include "ui/BtrvUnit1.h"
#include "ui/WindowOutlets.h"

namespace {

using bench_ui::kLines;

// Appends the lines and prints: ns per line early, ns per line late, total
// ns, resident KiB.
template <class Prepare, class Append>
void Measure(Prepare prepare, Append append) {
  const bench_ui::TAppendTimes times = bench_ui::MeasureAppends(prepare, append);
  QApplication::processEvents();
  std::printf("%.1f %.1f %.0f %ld\n", times.early, times.late, times.total, bench_ui::ResidentKiB());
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
  vcl::qt::RegisterFontSubstitutes();
  QPlainTextEdit box;
  box.setFont(vcl::qt::MakeFont({"\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e", -13, SHIFTJIS_CHARSET}));
  box.setGeometry(400, 200, 382, 237);
  box.show();
  QApplication::processEvents();
  Measure([](const std::string& line) { return vcl::qt::DecodeCodePage932(line) + QLatin1Char('\n'); },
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

  // Three runs of each, alternating; every figure is the median of its runs.
  constexpr int kRuns = 3;
  std::vector<std::vector<double>> window(4), bare(4);
  for (int run = 0; run < kRuns; ++run) {
    for (auto [mode, figures] : {std::pair{"window", &window}, std::pair{"bare", &bare}}) {
      const std::vector<double> values = bench_ui::RunChild(argv[0], mode);
      if (values.size() != 4) {
        std::fprintf(stderr, "bench_ui_append: unexpected output from the %s run\n", mode);
        return 1;
      }
      for (int k = 0; k < 4; ++k) (*figures)[k].push_back(values[k]);
    }
  }
  auto w = [&](int k) { return bench_ui::Median(window[k]); };
  auto b = [&](int k) { return bench_ui::Median(bare[k]); };
  std::printf("Appending %d record lines to the list (offscreen), median of %d runs\n", kLines,
              kRuns);
  bench_ui::PrintHeader();
  bench_ui::PrintFigure("window: per line, last 1000 vs first 1000", w(1) / 1000, w(0) / 1000,
                        "us", 1.5);
  bench_ui::PrintFigure("window total vs bare QPlainTextEdit", w(2) / 1e9, b(2) / 1e9, "s", 1.3);
  bench_ui::PrintFigure("resident memory with the lines vs bare widget", w(3) / 1024.0,
                        b(3) / 1024.0, "MB", 1.2);
  std::printf("(bare widget per line: first 1000 %.2f us, last 1000 %.2f us)\n", b(0) / 1000,
              b(1) / 1000);
  return 0;
}
