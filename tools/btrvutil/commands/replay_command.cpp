// btrvutil replay TRACE --via LIBRARY [--drive-map FROM=TO ...]
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "calls/call_trace.h"
#include "calls/replay.h"
#include "commands/command.h"

namespace btrvutil {
namespace {

struct ReplayOptions {
  std::string trace;
  std::string library;
  std::vector<std::string> drive_map;
};

// Exit 0 when every call was made again and none differed; 1 when any
// differed, also when the trace then stops at a line that cannot be read:
// the differences are real, and the error says where the replay stopped;
// 2 when none differed but the replay could not be made to the trace's end
// (a usage error, a library that cannot be loaded, a trace line that cannot
// be read), so that no exit status says "no difference" of a library that
// was not compared in full.
bool RunReplay(Env* env, const ReplayOptions& options, Failure* failure) {
  failure->exit_status = kExitUsage;
  DriveMap drive_map;
  drive_map.lead_bytes = env->LibraryPathLeadBytes();
  for (const std::string& text : options.drive_map) {
    // Both sides are names as the library takes them, as the trace holds them.
    std::string bytes;
    if (!env->ToLibraryPath(text, &bytes)) {
      failure->text = "--drive-map " + text +
                      ": a character that the system's code page cannot hold";
      return false;
    }
    DriveMapping mapping;
    if (!ParseDriveMapping(bytes, &mapping, &failure->text)) return false;
    drive_map.mappings.push_back(mapping);
  }
  std::unique_ptr<ReadableFile> file;
  const wbtrv32::Status opened = env->OpenForReading(options.trace, &file);
  if (!opened.ok()) {
    failure->text = options.trace + ": cannot read it: " + opened.message();
    return false;
  }
  std::unique_ptr<BtrcallLibrary> library;
  if (!env->LoadBtrcallLibrary(options.library, &library, &failure->text))
    return false;

  TraceReader reader(std::move(file));
  ReplayResult result;
  std::string error;
  const bool read =
      Replay(library->btrcall(), &reader, drive_map, stdout, &result, &error);
  std::printf("%llu calls, %llu differences\n",
              static_cast<unsigned long long>(result.calls),
              static_cast<unsigned long long>(result.differences));
  if (!read) {
    failure->text = options.trace + ": " + error;
    if (result.differences > 0) failure->exit_status = kExitFailure;
    return false;
  }
  if (result.differences > 0) {
    failure->text = std::to_string(result.differences) + " differences";
    failure->exit_status = kExitFailure;
    return false;
  }
  return true;
}

}  // namespace

CommandRunner AddReplayCommand(CLI::App& app, Env* env) {
  auto options = std::make_shared<ReplayOptions>();
  CLI::App* cmd =
      app.add_subcommand("replay",
                         "Make the calls recorded in TRACE again, in order, "
                         "against the BTRCALL of LIBRARY, and print every "
                         "answer that differs from the recorded one (status, "
                         "data length, data bytes, key bytes; a record or key "
                         "that differs then as text, both values, as 'show' "
                         "writes them), then "
                         "'N calls, M differences'. Exit status 0: every "
                         "call made, no difference; 1: differences, also "
                         "when the trace then stops at a line that cannot "
                         "be read (the error names it); 2: no difference, "
                         "but the trace could not be replayed to its end.");
  cmd->add_option("TRACE", options->trace, "trace written by the call recorder")
      ->required();
  cmd->add_option("--via", options->library,
                  "path of the BTRCALL library to replay against")
      ->required();
  cmd->add_option(
      "--drive-map", options->drive_map,
      "FROM=TO: open TO + the rest of the path where a recorded open's path "
      "starts with the folders of FROM (whole components, ASCII letters "
      "without case, double-byte characters whole; with a '/' and no '\\' "
      "in TO, backslashes become slashes)");
  return [env, options](Failure* failure) {
    return RunReplay(env, *options, failure);
  };
}

}  // namespace btrvutil
