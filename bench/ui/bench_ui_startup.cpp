// Start-up to the main window shown, against a bare Qt window with the same
// controls, each measured from the start of main() in a process of its own.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Graphics.h"
#include "VclQt.h"
#include "bench_ui_support.h"
#include "ui/BtrvUnit1.h"

namespace {

using Clock = std::chrono::steady_clock;
// An odd count makes the median a real run: Median() takes element 15 / 2 = 7 of the sorted times,
// the eighth smallest.
constexpr int kRuns = 15;

// Call it after the window is shown: there is no time limit, so the loop ends only once the window
// is exposed. The handle is tested first because a widget has none until its native window is
// created.
void WaitExposed(QWidget& window) {
  while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
}

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The time printed covers building the application and the form as well as showing it. That number
// must be the first thing on standard output, as the parent takes value 0 of what RunChild()
// parses.
int RunWindow(Clock::time_point start, int argc, char** argv) {
  vcl::TApplication application(argc, argv);
  application.Initialize();
  application.CreateForm(Form1);
  application.MainForm()->Show();
  WaitExposed(*vcl::qt::Window(*application.MainForm()));
  std::printf("%.1f\n", MicrosecondsSince(start));
  return 0;
}

// The same nine controls at the same places and fonts, set up by hand.
int RunBare(Clock::time_point start, int argc, char** argv) {
  QApplication application(argc, argv);
  vcl::qt::RegisterFontSubstitutes();
  QWidget window;
  window.setWindowTitle("Form1");
  window.setFont(vcl::qt::MakeFont({"\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e", -12, SHIFTJIS_CHARSET}));
  const char* labels[] = {"Btrv OPEN", "Btrv CLOSE", "Btrv GETFIRST", "Btrv GETFIRST"};
  const char* buttons[] = {"OPEN", "CLOSE", "GET First", "GET Next"};
  // Rows are 49 pixels apart, so the last row (3) has its label at y = 28 + 147 = 175 and its
  // button at 168. The window owns each control through its parent pointer.
  for (int row = 0; row < 4; ++row) {
    auto* label = new QLabel(labels[row], &window);
    label->move(35, 28 + 49 * row);
    auto* button = new QPushButton(buttons[row], &window);
    button->setGeometry(139, 21 + 49 * row, 105, 29);
    button->setAutoDefault(true);
    // Made in the first pass, the memo comes third among the children, after the first button;
    // Qt's default tab order follows creation order.
    if (row == 0) {
      auto* memo = new QPlainTextEdit(&window);
      memo->setGeometry(257, 14, 382, 237);
      memo->setFont(vcl::qt::MakeFont({"\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e", -13, SHIFTJIS_CHARSET}));
    }
  }
  window.setGeometry(152, 148, 770, 332);
  window.show();
  WaitExposed(window);
  std::printf("%.1f\n", MicrosecondsSince(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before the mode is looked at, so a child's figure includes all its work in main() but
  // not the loading of the process.
  const Clock::time_point start = Clock::now();
  if (argc > 1 && std::strcmp(argv[1], "window") == 0) return RunWindow(start, argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "bare") == 0) return RunBare(start, argc, argv);

  std::vector<double> window, bare;
  for (int i = 0; i < kRuns; ++i) {  // alternate, so drift hits both alike
    // at(0) throws if the child printed no number, which ends the benchmark rather than leaving a
    // gap in the medians.
    window.push_back(bench_ui::RunChild(argv[0], "window").at(0));
    bare.push_back(bench_ui::RunChild(argv[0], "bare").at(0));
  }
  std::printf("Start-up to the window shown, median of %d runs (offscreen)\n", kRuns);
  bench_ui::PrintHeader();
  // The children report microseconds; dividing by 1000 gives the milliseconds printed. A missed
  // goal shows only in the text, as the exit status stays 0.
  bench_ui::PrintFigure("main window vs bare window, same controls", bench_ui::Median(window) / 1000,
                        bench_ui::Median(bare) / 1000, "ms", 1.3);
  return 0;
}
