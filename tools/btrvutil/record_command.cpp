// btrvutil record --target LIBRARY --to TRACE -- COMMAND [ARGS...]
//
// Runs COMMAND with the call recorder in front of LIBRARY: the recorder's
// folder first on the loader's path, so that COMMAND's libwbtrv32.so is the
// recorder, which passes every call on to LIBRARY and appends it to TRACE.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "launch.h"

namespace btrvutil {
namespace {

// Where the recorder lies from btrvutil's folder: in the build tree, and in
// an installed tree (BTRVUTIL_RECORDER_INSTALL_DIR, which packaging/ sets
// where it installs the recorder).
const char* const kRecorderFolders[] = {"../lib/recorder",
                                        BTRVUTIL_RECORDER_INSTALL_DIR};

struct RecordOptions {
  std::string target;
  std::string trace;
  std::vector<std::string> command;
};

bool RunRecord(const RecordOptions& options, Failure* failure) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(options.target, ec)) {
    failure->text = options.target + ": no such library";
    return false;
  }
  const std::string own = OwnFolder();
  std::string recorder;
  for (const char* folder : kRecorderFolders) {
    const std::string candidate = own + "/" + folder;
    if (!own.empty() && fs::is_regular_file(candidate + "/libwbtrv32.so", ec)) {
      recorder = fs::weakly_canonical(candidate, ec).string();
      break;
    }
  }
  if (recorder.empty()) {
    failure->text = "the call recorder (libwbtrv32.so) is not in " + own + "/" +
                    kRecorderFolders[0] + " nor in " + own + "/" +
                    kRecorderFolders[1];
    return false;
  }
  const char* old_path = std::getenv("LD_LIBRARY_PATH");
  std::string loader_path = recorder;
  if (old_path != nullptr && *old_path != '\0')
    loader_path += std::string(":") + old_path;
  ReplaceProcess(options.command,
                 {{"LD_LIBRARY_PATH", loader_path},
                  {"WBTRV32_RECORD_TARGET", AbsolutePath(options.target)},
                  {"WBTRV32_RECORD_TO", AbsolutePath(options.trace)}},
                 &failure->text);
  failure->exit_status = 127;  // as a shell answers a command it cannot run
  return false;
}

}  // namespace

CommandRunner AddRecordCommand(CLI::App& app) {
  auto options = std::make_shared<RecordOptions>();
  CLI::App* cmd =
      app.add_subcommand("record",
                         "Run COMMAND with the call recorder in front of "
                         "LIBRARY: every BTRCALL that COMMAND makes through "
                         "libwbtrv32.so goes to LIBRARY unchanged and is "
                         "appended to TRACE. Exits with COMMAND's status.");
  cmd->add_option("--target", options->target,
                  "the BTRCALL library to pass the calls on to")
      ->required();
  cmd->add_option("--to", options->trace,
                  "trace file to append the calls to (created if need be)")
      ->required();
  cmd->add_option("COMMAND", options->command,
                  "the command and its arguments (after --)")
      ->required();
  return [options](Failure* failure) { return RunRecord(*options, failure); };
}

}  // namespace btrvutil
