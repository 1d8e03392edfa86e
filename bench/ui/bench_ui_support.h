// Shared by the window benchmarks: each measurement runs in a child process
// of the same program (so that start-up and resident memory are its own),
// and the parent prints the figures beside their peers.
#ifndef BTRVTEST_BENCH_UI_BENCH_UI_SUPPORT_H_
#define BTRVTEST_BENCH_UI_BENCH_UI_SUPPORT_H_

#include <string>
#include <vector>

#include "bench_ui_common.h"

namespace bench_ui {

// Runs this program again as `self mode` on Qt's offscreen platform and
// returns the numbers that the child printed on its standard output.
std::vector<double> RunChild(const char* self, const std::string& mode);

// The process's resident memory in KiB.
long ResidentKiB();

// Prints one figure beside its peer: figure, peer, ratio, goal and whether
// the goal is met, then the same as a "figure:" line for scripts/bench.
void PrintHeader();
void PrintFigure(const std::string& what, double figure, double peer,
                 const std::string& unit, double goal);

}  // namespace bench_ui

#endif  // BTRVTEST_BENCH_UI_BENCH_UI_SUPPORT_H_
