// What every btrvutil command shares: the exit statuses, the failure that
// ends a command, and each command's Add function, which Main calls.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_COMMAND_H_
#define BTRVTEST_TOOLS_BTRVUTIL_COMMAND_H_

#include <functional>
#include <string>

#include "wbtrv32/status.h"

namespace CLI {
class App;
}

namespace btrvutil {

constexpr int kExitFailure = 1;      // the operation failed
constexpr int kExitUsage = 2;        // a usage error
constexpr int kExitInterrupted = 130;

// A failure that ends the command: the text for stderr and the exit status.
struct Failure {
  std::string text;
  int exit_status = kExitFailure;
};

// What a command does once the command line has been parsed: true on
// success, else false with *failure filled in.
using CommandRunner = std::function<bool(Failure*)>;

// Each command's own file defines its Add function: it adds the subcommand
// and its options to `app` and returns the runner (which owns the options).
CommandRunner AddExportCommand(CLI::App& app);   // export_command.cpp
CommandRunner AddReplayCommand(CLI::App& app);   // replay_command.cpp
CommandRunner AddRecordCommand(CLI::App& app);   // record_command.cpp (Linux only)

// "status 301 (the file exists already): detail"
std::string Describe(const wbtrv32::Status& status);

// "status 207 (data file damaged or truncated)" for a number of ours,
// "status 42" for any other: what a BTRCALL library answered.
std::string DescribeNumber(int status);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_COMMAND_H_
