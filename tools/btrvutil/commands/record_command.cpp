// btrvutil record --target LIBRARY --to TRACE -- COMMAND [ARGS...]
//
// Runs COMMAND, as a child, with the call recorder in front of LIBRARY: the
// recorder's folder first on the loader's path, so that COMMAND's
// libwbtrv32.so is the recorder, which passes every call on to LIBRARY and
// appends it to TRACE. Exits with COMMAND's status.
// Where a program finds its library beside itself (Windows), no such path
// exists: the command is there only to say how to record by hand.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/command.h"

namespace btrvutil {
namespace {

// Where the recorder lies from btrvutil's folder: in the build tree, and in
// an installed tree (BTRVUTIL_RECORDER_INSTALL_DIR, which packaging/ sets
// where it installs the recorder; a cross build installs nothing).
#ifndef BTRVUTIL_RECORDER_INSTALL_DIR
#define BTRVUTIL_RECORDER_INSTALL_DIR "../lib/recorder"
#endif
const char* const kRecorderFolders[] = {"../lib/recorder",
                                        BTRVUTIL_RECORDER_INSTALL_DIR};

constexpr const char* kHowToRecordOnWindows =
    "On Windows, record by hand: rename the program's wbtrv32.dll (e.g. to "
    "wbtrv32-target.dll), put the call "
    "recorder's wbtrv32.dll (recorder\\wbtrv32.dll) beside the program in its "
    "place, and start the program with "
    "WBTRV32_RECORD_TARGET set to the renamed DLL's full path and "
    "WBTRV32_RECORD_TO to the trace file";

struct RecordOptions {
  std::string target;
  std::string trace;
  std::vector<std::string> command;
};

bool IsRegularFile(Env* env, const std::string& path) {
  FileInfo info;
  return env->Stat(path, &info).ok() && info.kind == FileKind::kRegular;
}

bool RunRecord(Env* env, const RecordOptions& options, Failure* failure) {
  if (!IsRegularFile(env, options.target)) {
    failure->text = options.target + ": no such library";
    return false;
  }
  // The trace is appended to: never to the library or the program.
  if (!RefuseSameFile(env, {"TRACE", options.trace, options.trace},
                      {{"LIBRARY", options.target, options.target},
                       {"COMMAND", options.command[0], options.command[0]}},
                      failure)) {
    failure->text += "; nothing run";
    return false;
  }
  const std::string own = env->ExecutableFolder();
  const std::string name = env->BtrcallLibraryName();
  std::string recorder;
  for (const char* folder : kRecorderFolders) {
    const std::string candidate = own + "/" + folder;
    if (!own.empty() && IsRegularFile(env, candidate + "/" + name)) {
      recorder =
          std::filesystem::u8path(candidate).lexically_normal().u8string();
      break;
    }
  }
  if (recorder.empty()) {
    failure->text = "the call recorder (" + name + ") is not in " + own + "/" +
                    kRecorderFolders[0] + " nor in " + own + "/" +
                    kRecorderFolders[1];
    return false;
  }
  // The trace is made (or opened) before COMMAND starts: a trace that
  // cannot be written is said now, not found empty afterwards.
  std::uint64_t size_before = 0;
  {
    std::unique_ptr<AppendFile> trace;
    FileInfo info;
    wbtrv32::Status s = env->OpenForAppending(options.trace, &trace);
    if (s.ok()) s = env->Stat(options.trace, &info);
    if (!s.ok()) {
      failure->text = options.trace + ": cannot append to it: " + s.message();
      return false;
    }
    size_before = info.size;
  }
  const std::string variable = env->LibrarySearchVariable();
  const std::string old_path = env->GetVariable(variable.c_str());
  std::string loader_path = recorder;
  if (!old_path.empty()) loader_path += ":" + old_path;
  int exit_status = 0;
  if (!env->RunChild(
          options.command,
          {{variable, loader_path},
           {"WBTRV32_RECORD_TARGET", env->AbsolutePath(options.target)},
           {"WBTRV32_RECORD_TO", env->AbsolutePath(options.trace)}},
          &exit_status, &failure->text)) {
    failure->text = options.command[0] + ": cannot run it: " + failure->text;
    failure->exit_status = 127;  // as a shell answers a command it cannot run
    return false;
  }
  if (exit_status < 0) {
    // Never taken for success: the command may have failed.
    failure->text = options.command[0] +
                    ": ran, but its exit status is unknown: " + failure->text;
    return false;
  }
  FileInfo after;
  if (env->Stat(options.trace, &after).ok() && after.size == size_before) {
    std::fprintf(stderr,
                 "btrvutil record: warning: %s did not grow: %s made no "
                 "BTRCALL through the recorder (it may load %s by a full path "
                 "or clear %s, or never call BTRCALL)\n",
                 options.trace.c_str(), options.command[0].c_str(),
                 name.c_str(), variable.c_str());
  }
  if (exit_status == 0) return true;
  // COMMAND said what went wrong, if anything: btrvutil adds no line.
  failure->exit_status = exit_status;
  failure->text.clear();
  return false;
}

CommandRunner AddHowToRecord(CLI::App& app) {
  auto command = std::make_shared<std::vector<std::string>>();
  CLI::App* cmd = app.add_subcommand(
      "record", std::string("Linux only. ") + kHowToRecordOnWindows + ".");
  cmd->add_option("ARGS", *command, "ignored")->allow_extra_args();
  cmd->allow_extras();
  return [command](Failure* failure) {
    failure->text = std::string("runs on Linux only. ") + kHowToRecordOnWindows;
    failure->exit_status = kExitUsage;
    return false;
  };
}

}  // namespace

CommandRunner AddRecordCommand(CLI::App& app, Env* env) {
  if (env->LibrarySearchVariable().empty()) return AddHowToRecord(app);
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
  return [env, options](Failure* failure) {
    return RunRecord(env, *options, failure);
  };
}

}  // namespace btrvutil
