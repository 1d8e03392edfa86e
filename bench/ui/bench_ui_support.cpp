/*
 * Runs one measurement in a child process and formats the results for people and for scripts. The
 * child's standard output is the only channel back: plain numbers separated by white space. A
 * child that cannot start or fails raises an exception, so no figure is made from a failed run.
 */
#include "bench_ui_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench_ui {

std::vector<double> RunChild(const char* self, const std::string& mode) {
  // Set in this process before popen(), so that the child inherits it.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string command = std::string("'") + self + "' " + mode;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start " + command);
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + output);
  std::vector<double> values;
  std::istringstream in(output);
  // Parsing stops at the first word that is not a number; callers check how many values they got.
  for (double v; in >> v;) values.push_back(v);
  return values;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of "VmRSS:"; strtol passes over the padding and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void PrintHeader() {
  // The 12-character columns match PrintFigure()'s number (9), space and unit (2).
  std::printf("%-50s %12s %12s %7s %6s\n", "", "value", "peer", "ratio", "goal");
}

void PrintFigure(const std::string& what, double figure, double peer,
                 const std::string& unit, double goal) {
  // Lower is better: 2.60 against a peer of 2.00 gives 1.30, which still meets a goal of 1.3.
  const double ratio = figure / peer;
  std::printf("%-50s %9.2f %-2s %9.2f %-2s %6.2fx %5.2fx %s\n", what.c_str(), figure,
              unit.c_str(), peer, unit.c_str(), ratio, goal, ratio <= goal ? "met" : "MISSED");
  // The line that scripts/bench collects.
  std::printf("figure: %s|%.4f|%.4f|%s|ratio<=%.2f\n", what.c_str(), figure, peer, unit.c_str(),
              goal);
}

}  // namespace bench_ui
