// What btrvutil's commands share: exit statuses, the failure that ends a
// command, each command's Add function, and the helpers that more than one
// command uses (status texts, FILE arguments, the TSV options).
//
// A command lives in its own file (create_command.cpp, ...): its Add function
// adds the subcommand and its options to the application and returns the
// runner, which owns the parsed options and reaches the system through the
// Env it was given. btrvutil.cpp builds the command line and dispatches;
// main.cpp hands it the system's Env.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_COMMANDS_COMMAND_H_
#define BTRVTEST_TOOLS_BTRVUTIL_COMMANDS_COMMAND_H_

#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoding/cp932.h"
#include "formats/record_input.h"
#include "system/env.h"
#include "wbtrv32/data_file.h"
#include "wbtrv32/status.h"

namespace btrvutil {

constexpr int kExitFailure = 1;  // the operation failed
constexpr int kExitUsage = 2;    // a usage error
constexpr int kExitInterrupted = 130;

// A failure that ends the command: the text for stderr and the exit status.
struct Failure {
  std::string text;
  int exit_status = kExitFailure;
};

// What a command does once the command line has been parsed: true on
// success, else false with *failure filled in.
using CommandRunner = std::function<bool(Failure*)>;

CommandRunner AddCreateCommand(CLI::App& app, Env* env);  // create_command.cpp
CommandRunner AddLoadCommand(CLI::App& app, Env* env);    // load_command.cpp
CommandRunner AddDumpCommand(CLI::App& app, Env* env);    // dump_command.cpp
CommandRunner AddStatCommand(CLI::App& app, Env* env);    // stat_command.cpp
CommandRunner AddCheckCommand(CLI::App& app, Env* env);   // check_command.cpp
CommandRunner AddExportCommand(CLI::App& app, Env* env);  // export_command.cpp
CommandRunner AddReplayCommand(CLI::App& app, Env* env);  // replay_command.cpp
CommandRunner AddRecordCommand(CLI::App& app, Env* env);  // record_command.cpp
CommandRunner AddShowCommand(CLI::App& app, Env* env);    // show_command.cpp

// btrvutil with the arguments `args` (argv[0] first, UTF-8), reaching the
// system through `env`: parses them, runs the command, writes its one line
// of failure to `err` and returns the exit status (btrvutil.cpp).
int RunBtrvutil(Env* env, const std::vector<std::string>& args, std::FILE* err);

// "status 304 (duplicate value for a key that allows none): records 3 and 9":
// the number, its meaning and the status's detail, if any.
std::string Describe(const wbtrv32::Status& status);

// Resolves the FILE argument `name` (a POSIX path or a drive path) into
// *path. On failure fills in *failure ("NAME: status ...") and returns false.
bool Resolve(const std::string& name, bool must_exist, std::string* path,
             Failure* failure);

// Resolves `name` and opens the data file for reading. On failure fills in
// *failure and returns false.
bool OpenForReading(const std::string& name,
                    std::unique_ptr<wbtrv32::DataFile>* file, Failure* failure);

// A file that a command reads or writes, as the user named it.
struct NamedFile {
  std::string role;  // "FILE", "OUTPUT", "LIBRARY"...
  std::string name;  // as given
  std::string path;  // where it lies (a drive path resolved); "" if nowhere
};

// False with *failure ("OUTPUT ./f.btr and FILE f.btr are the same file")
// when `written` is the same file as one of `read`: the same file by
// identity (a symbolic or hard link, another spelling or case, a drive path
// that leads to it), not by name. A command calls it before it creates
// anything, so that no command replaces its own input.
bool RefuseSameFile(Env* env, const NamedFile& written,
                    const std::vector<NamedFile>& read, Failure* failure);

// --field and --encoding, which the commands that read or write TSV share.
struct TsvOptions {
  std::vector<std::string> fields;
  std::string encoding = "utf-8";
  const CLI::Option* encoding_option = nullptr;  // set by AddTsvOptions
};

// Adds --field and --encoding (with its own help text) to `command`; the
// values go into *options, which must outlive the parse.
void AddTsvOptions(CLI::App* command, const std::string& encoding_help,
                   TsvOptions* options);

// Parses --field into *fields. tsv needs fields; the other formats take
// neither fields nor an encoding. A failure is a usage error.
bool ParseTsvOptions(bool tsv, const TsvOptions& options,
                     std::vector<Span>* fields, Failure* failure);

// The encoding that --encoding names.
Encoding ParseEncoding(const std::string& text);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_COMMANDS_COMMAND_H_
