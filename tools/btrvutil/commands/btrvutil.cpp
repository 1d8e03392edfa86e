// btrvutil's command line: builds it from the commands, parses it and runs
// the chosen one. Nothing else: each command adds its own options and runs
// in its own file (command.h).
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "commands/command.h"
#include "wbtrv32/drive_path.h"

namespace btrvutil {

int RunBtrvutil(Env* env, const std::vector<std::string>& args,
                std::FILE* err) {
  // Paths are UTF-8 on every system (on Windows the core would otherwise
  // read them in the ANSI code page, as BTRCALL's callers give them).
  wbtrv32::SetPathEncoding(wbtrv32::PathEncoding::kUtf8);

  CLI::App app{
      "btrvutil: creates, loads, dumps and checks data files of the wbtrv32 "
      "record manager.\n"
      "FILE is a path of this system; on Linux also a drive path such as "
      "'e:\\v4dat1\\ahshnf.btr' (resolved under the drive's root, see "
      "ENVIRONMENT in 'man btrvutil').",
      "btrvutil"};
  // Options start with '-' on every system: '/' begins a path. Help is also
  // -?, as Windows programs answer /? (StartUp passes that on as -?).
  app.allow_windows_style_options(false);
  app.set_help_flag("-h,--help,-?", "Print this help message and exit");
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
  for (CommandRunner (*add)(CLI::App&, Env*) :
       {AddCreateCommand, AddLoadCommand, AddDumpCommand, AddStatCommand,
        AddCheckCommand, AddExportCommand, AddReplayCommand, AddRecordCommand,
        AddShowCommand}) {
    CommandRunner run = add(app, env);
    // The subcommand that `add` has just made is the last of them all.
    commands.push_back(
        {app.get_subcommands([](const CLI::App*) { return true; }).back(),
         std::move(run)});
  }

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
    std::fprintf(err, "%s: %s (see --help)\n", where.c_str(), e.what());
    return kExitUsage;
  }

  const CLI::App* chosen = app.get_subcommands().front();
  Failure failure;
  bool ok = false;
  // A fault nobody foresaw (no memory left, a library's exception) ends the
  // command with one line, as any other failure does: never an abort.
  try {
    for (const Command& command : commands) {
      if (command.subcommand == chosen) ok = command.run(&failure);
    }
  } catch (const std::bad_alloc&) {
    failure = {"out of memory", kExitFailure};
  } catch (const std::exception& e) {
    failure = {std::string("unexpected error: ") + e.what(), kExitFailure};
  } catch (...) {
    failure = {"unexpected error", kExitFailure};
  }
  // stat, check, load, export and replay print through stdio, so a write
  // that failed (a full disk, a closed pipe) may show only here; a command
  // whose output was lost has not succeeded.
  const bool flushed = std::fflush(stdout) == 0;
  const int flush_error = errno;
  if (ok && (!flushed || std::ferror(stdout))) {
    ok = false;
    failure = {std::string("cannot write to stdout: ") +
                   (flushed ? "write error" : std::strerror(flush_error)),
               kExitFailure};
  }
  if (ok) return 0;
  // A failure without a text is a child's exit status (record), which the
  // child explained itself.
  if (!failure.text.empty()) {
    std::fprintf(err, "btrvutil %s: %s\n", chosen->get_name().c_str(),
                 failure.text.c_str());
  }
  return failure.exit_status;
}

}  // namespace btrvutil
