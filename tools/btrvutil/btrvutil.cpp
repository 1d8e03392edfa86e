// btrvutil: creates, loads, dumps, describes and checks data files of our
// record manager (every such operation goes through the wbtrv32 core);
// exports records through any BTRCALL library, records a program's calls and
// replays them against another library.
//
// Exit status: 0 on success, 1 when the operation failed, 2 on a usage error,
// 130 when a load or an export was interrupted (replay: 1 for differences;
// record: the command's). Every failure is one line on stderr.
//
// This file only dispatches: each command adds its own options and runs in
// its own file (command.h).

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"

namespace btrvutil {
namespace {

int Main(int argc, char** argv) {
  CLI::App app{
      "btrvutil: creates, loads, dumps and checks data files of the wbtrv32 "
      "record manager; exports records through any BTRCALL library, records a "
      "program's calls and replays them against another library.\n"
      "FILE is a POSIX path or a drive path such as 'e:\\v4dat1\\ahshnf.btr' "
      "(resolved under the drive's root, see platform/wbtrv32/README.md).",
      "btrvutil"};
  app.set_version_flag("--version", "btrvutil " BTRVUTIL_VERSION,
                       "print btrvutil's version and exit");
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 success, 1 failure, 2 usage error, 130 interrupted. "
      "Run 'btrvutil COMMAND --help' for a command's options.");

  struct Command {
    const CLI::App* subcommand;
    CommandRunner run;
  };
  std::vector<Command> commands;
  for (CommandRunner (*add)(CLI::App&) :
       {AddCreateCommand, AddLoadCommand, AddDumpCommand, AddStatCommand,
        AddCheckCommand, AddExportCommand, AddReplayCommand,
        AddRecordCommand}) {
    CommandRunner run = add(app);
    commands.push_back(
        {app.get_subcommands([](const CLI::App*) { return true; }).back(),
         std::move(run)});
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string where = "btrvutil";
    for (const CLI::App* sub : app.get_subcommands()) {
      where += " " + sub->get_name();
    }
    std::fprintf(stderr, "%s: %s (see --help)\n", where.c_str(), e.what());
    return kExitUsage;
  }

  const CLI::App* chosen = app.get_subcommands().front();
  Failure failure;
  bool ok = false;
  for (const Command& command : commands) {
    if (command.subcommand == chosen) ok = command.run(&failure);
  }
  std::fflush(stdout);
  if (ok) return 0;
  std::fprintf(stderr, "btrvutil %s: %s\n", chosen->get_name().c_str(),
               failure.text.c_str());
  return failure.exit_status;
}

}  // namespace
}  // namespace btrvutil

int main(int argc, char** argv) { return btrvutil::Main(argc, argv); }
