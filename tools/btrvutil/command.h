// What btrvutil's commands share: exit statuses, the failure that ends a
// command, each command's Add function, and the helpers that more than one
// command uses (status texts, FILE arguments, the TSV options).
//
// A command lives in its own file (create_command.cpp, ...): its Add function
// adds the subcommand and its options to the application and returns the
// runner, which owns the parsed options. btrvutil.cpp only dispatches.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_COMMAND_H_
#define BTRVTEST_TOOLS_BTRVUTIL_COMMAND_H_

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cp932.h"
#include "record_input.h"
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

CommandRunner AddCreateCommand(CLI::App& app);  // create_command.cpp
CommandRunner AddLoadCommand(CLI::App& app);    // load_command.cpp
CommandRunner AddDumpCommand(CLI::App& app);    // dump_command.cpp
CommandRunner AddStatCommand(CLI::App& app);    // stat_command.cpp
CommandRunner AddCheckCommand(CLI::App& app);   // check_command.cpp
CommandRunner AddExportCommand(CLI::App& app);  // export_command.cpp
CommandRunner AddReplayCommand(CLI::App& app);  // replay_command.cpp
// record_command.cpp; on Windows record_command_win32.cpp, which says how
// to record there instead.
CommandRunner AddRecordCommand(CLI::App& app);

// "status 304 (duplicate value for a key that allows none): records 3 and 9":
// the number, its meaning and the status's detail, if any.
std::string Describe(const wbtrv32::Status& status);

// "status 207 (data file damaged or truncated)" for a number of ours,
// "status 42" for any other: what a BTRCALL library answered.
std::string DescribeNumber(int status);

// Resolves the FILE argument `name` (a POSIX path or a drive path) into
// *path. On failure fills in *failure ("NAME: status ...") and returns false.
bool Resolve(const std::string& name, bool must_exist, std::string* path,
             Failure* failure);

// Resolves `name` and opens the data file for reading. On failure fills in
// *failure and returns false.
bool OpenForReading(const std::string& name,
                    std::unique_ptr<wbtrv32::DataFile>* file,
                    Failure* failure);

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

#endif  // BTRVTEST_TOOLS_BTRVUTIL_COMMAND_H_
