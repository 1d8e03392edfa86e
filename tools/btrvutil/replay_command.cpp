// btrvutil replay TRACE --via LIBRARY [--drive-map FROM=TO ...]
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "btrcall_library.h"
#include "call_trace.h"
#include "command.h"
#include "platform.h"
#include "replay.h"

namespace btrvutil {
namespace {

struct ReplayOptions {
  std::string trace;
  std::string library;
  std::vector<std::string> drive_map;
};

// Exit 0 with no difference, 1 with any; 2 when nothing can be compared (a
// usage error, a library that cannot be loaded, a trace that cannot be read).
bool RunReplay(const ReplayOptions& options, Failure* failure) {
  failure->exit_status = kExitUsage;
  std::vector<DriveMapping> drive_map;
  for (const std::string& text : options.drive_map) {
    // Both sides are names as the library takes them, as the trace holds them.
    std::string bytes;
    if (!ToLibraryPath(text, &bytes)) {
      failure->text = "--drive-map " + text + ": a character that the system's code page cannot hold";
      return false;
    }
    DriveMapping mapping;
    if (!ParseDriveMapping(bytes, &mapping, &failure->text)) return false;
    drive_map.push_back(mapping);
  }
  // The name is UTF-8: on Windows a wide name reaches any file.
  std::ifstream in(std::filesystem::u8path(options.trace), std::ios::binary);
  if (!in) {
    failure->text = options.trace + ": cannot be read";
    return false;
  }
  std::unique_ptr<BtrcallLibrary> library =
      BtrcallLibrary::Load(options.library, &failure->text);
  if (!library) return false;

  TraceReader reader(in);
  ReplayResult result;
  std::string error;
  const bool read =
      Replay(library->btrcall(), &reader, drive_map, stdout, &result, &error);
  std::printf("%llu calls, %llu differences\n",
              static_cast<unsigned long long>(result.calls),
              static_cast<unsigned long long>(result.differences));
  if (!read) {
    failure->text = options.trace + ": " + error;
    return false;
  }
  if (in.bad()) {
    failure->text = options.trace + ": read error";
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

CommandRunner AddReplayCommand(CLI::App& app) {
  auto options = std::make_shared<ReplayOptions>();
  CLI::App* cmd =
      app.add_subcommand("replay",
                         "Make the calls recorded in TRACE again, in order, "
                         "against the BTRCALL of LIBRARY, and print every "
                         "answer that differs from the recorded one (status, "
                         "data length, data bytes, key bytes), then "
                         "'N calls, M differences'. Exit status 0: no "
                         "difference; 1: differences; 2: nothing compared.");
  cmd->add_option("TRACE", options->trace, "trace written by the call recorder")
      ->required();
  cmd->add_option("--via", options->library,
                  "path of the BTRCALL library to replay against")
      ->required();
  cmd->add_option(
      "--drive-map", options->drive_map,
      "FROM=TO: open TO + the rest of the path where a recorded open's path "
      "starts with FROM "
      "(letters without case; with a '/' in TO, backslashes become slashes)");
  return [options](Failure* failure) { return RunReplay(*options, failure); };
}

}  // namespace btrvutil
