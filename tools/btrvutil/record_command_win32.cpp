// btrvutil record, on Windows: the command exists so that its help says how
// recording works here (a Windows program finds its wbtrv32.dll beside it,
// not on a path that btrvutil could set for it).
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "command.h"

namespace btrvutil {
namespace {

constexpr const char* kHowToRecord =
    "On Windows, record by hand: rename the program's wbtrv32.dll (e.g. to "
    "wbtrv32-target.dll), put the call "
    "recorder's wbtrv32.dll (recorder\\wbtrv32.dll) beside the program in its "
    "place, and start the program with "
    "WBTRV32_RECORD_TARGET set to the renamed DLL's full path and "
    "WBTRV32_RECORD_TO to the trace file";

}  // namespace

CommandRunner AddRecordCommand(CLI::App& app) {
  auto command = std::make_shared<std::vector<std::string>>();
  CLI::App* cmd = app.add_subcommand(
      "record", std::string("Linux only. ") + kHowToRecord + ".");
  cmd->add_option("ARGS", *command, "ignored")->allow_extra_args();
  cmd->allow_extras();
  return [command](Failure* failure) {
    failure->text = std::string("runs on Linux only. ") + kHowToRecord;
    failure->exit_status = kExitUsage;
    return false;
  };
}

}  // namespace btrvutil
