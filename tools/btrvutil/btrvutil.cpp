// btrvutil: creates, loads, dumps, describes and checks data files of our
// record manager. Every file operation goes through the wbtrv32 core.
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
#include "platform.h"

namespace btrvutil {
namespace {

int Main(int argc, char** argv) {
  CLI::App app{
      "btrvutil: creates, loads, dumps and checks data files of the wbtrv32 "
      "record manager.\n"
      "FILE is a path of this system; on Linux also a drive path such as "
      "'e:\\v4dat1\\ahshnf.btr' (resolved under the drive's root, see "
      "platform/wbtrv32/README.md).",
      "btrvutil"};
  // Options start with '-' on every system: '/' begins a path.
  app.allow_windows_style_options(false);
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
    // The subcommand that `add` has just made is the last of them all.
    commands.push_back(
        {app.get_subcommands([](const CLI::App*) { return true; }).back(),
         std::move(run)});
  }

  const std::vector<std::string> args = StartUp(argc, argv);
  std::vector<const char*> arg_pointers;
  for (const std::string& arg : args) arg_pointers.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(arg_pointers.size()), arg_pointers.data());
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
