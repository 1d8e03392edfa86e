// What the window benchmarks of the Linux and the Windows build share: the
// record lines that the list is given, the timed loop that appends them, and
// the median that every figure is.
#ifndef BTRVTEST_BENCH_UI_BENCH_UI_COMMON_H_
#define BTRVTEST_BENCH_UI_BENCH_UI_COMMON_H_

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "records/BtrvRecords.h"

namespace bench_ui {

inline constexpr int kLines = 100000;
inline constexpr int kWindow = 1000;  // the first and the last lines compared
inline constexpr int kBatch = 100;

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Record line i: 52 bytes of Shift-JIS text, as read-next lists them.
inline std::string RecordLine(int i) {
  char textA[25];
  std::snprintf(textA, sizeof textA, "%08d \x83\x65\x83\x58\x83\x67 ", i);  // "テスト"
  std::string line(textA);
  line.resize(24, ' ');
  line += "\x93\x8c\x8b\x9e\x93\x73 \xb1\xb2\xb3 customer";  // "東京都 ｱｲｳ"
  line.resize(btrv::RecordLineSize, ' ');
  return line;
}

// Nanoseconds per line over the first and the last kWindow lines, and in all.
struct TAppendTimes {
  double early;
  double late;
  double total;
};

// Appends kLines lines: prepare(bytes) untimed, then append(prepared) timed.
// The cost per line early and late is the median over batches of kBatch
// lines within the first and the last kWindow, so that a moment when the
// process is not scheduled does not decide the figure.
template <class Prepare, class Append>
TAppendTimes MeasureAppends(Prepare prepare, Append append) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> early, late;
  double total = 0;
  double batch = 0;
  for (int i = 0; i < kLines; ++i) {
    const auto prepared = prepare(RecordLine(i));
    const auto start = Clock::now();
    append(prepared);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    total += ns;
    batch += ns;
    if ((i + 1) % kBatch == 0) {
      if (i < kWindow) early.push_back(batch / kBatch);
      if (i >= kLines - kWindow) late.push_back(batch / kBatch);
      batch = 0;
    }
  }
  return {Median(early), Median(late), total};
}

}  // namespace bench_ui

#endif  // BTRVTEST_BENCH_UI_BENCH_UI_COMMON_H_
