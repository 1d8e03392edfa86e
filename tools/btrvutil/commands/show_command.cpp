// btrvutil show TRACE... [--field OFFSET:LENGTH ...] [--hex] [--calls N-M]
//     [--op NAME|CODE ...] [--status N ...]
#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calls/call_text.h"
#include "calls/call_trace.h"
#include "calls/show.h"
#include "commands/command.h"

namespace btrvutil {
namespace {

// Turns the traces of recorded calls into text on stdout. CLI11 fills this struct with the words
// of the command line, and RunShow then makes a ShowOptions of them, opens the traces and passes
// each in turn to a single TraceShow, which also writes the summary. The runner that
// AddShowCommand returns reads the struct only when called, so it must be called after parsing.
// RunShow sets the exit status ahead of each phase, first for usage errors and then for failed
// work, so an early return there needs to add only its text.
struct ShowCommandOptions {
  std::vector<std::string> traces;
  std::vector<std::string> fields;
  bool hex = false;
  std::string calls;
  std::vector<std::string> operations;
  std::vector<int> statuses;
};

// Exit 0 when every line of every trace was read; 1 when a line could not
// be (each is shown where it stands, and the rest read on) or a trace could
// not be read on or opened; 2 for a usage error.
bool RunShow(Env* env, const ShowCommandOptions& given, Failure* failure) {
  failure->exit_status = kExitUsage;
  ShowOptions options;
  for (const std::string& text : given.fields) {
    Span span;
    if (!ParseSpan(text, false, &span, nullptr, &failure->text)) {
      // ParseSpan has put its reason in failure->text; the option's name goes in front of it, as
      // the message alone would not say which argument was wrong.
      failure->text = "--field: " + failure->text;
      return false;
    }
    options.fields.push_back(span);
  }
  options.hex = given.hex;
  // An empty string stands for "not given": first_call and last_call then keep the values that
  // ShowOptions starts with.
  if (!given.calls.empty() &&
      !ParseCallRange(given.calls, &options.first_call, &options.last_call,
                      &failure->text)) {
    return false;
  }
  for (const std::string& text : given.operations) {
    std::uint16_t operation = 0;
    if (!ParseOperation(text, &operation)) {
      failure->text =
          "--op: expected open, close, get-first, get-next or "
          "a code 0-65535, got '" +
          text + "'";
      return false;
    }
    options.operations.push_back(operation);
  }
  // The narrowing to 16 bits loses nothing, because the range check on --status has refused any
  // value outside -32768 to 32767 during parsing.
  for (const int status : given.statuses)
    options.statuses.push_back(static_cast<std::int16_t>(status));

  // Every trace is opened before any is shown: a name mistyped is an error
  // at once, not after the output of the traces before it.
  failure->exit_status = kExitFailure;
  // files[i] belongs to given.traces[i]: both run in the same order, and a trace that cannot be
  // opened returns before a gap could arise.
  std::vector<std::unique_ptr<ReadableFile>> files;
  for (const std::string& name : given.traces) {
    std::unique_ptr<ReadableFile> file;
    const wbtrv32::Status opened = env->OpenForReading(name, &file);
    if (!opened.ok()) {
      failure->text = name + ": cannot read it: " + opened.message();
      return false;
    }
    files.push_back(std::move(file));
  }

  // options is moved from here and must not be read below. One TraceShow serves all the traces, so
  // the checks after the loop are made once, on the same object.
  TraceShow show(std::move(options), stdout);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = given.traces[i];
    if (files.size() > 1) show.Heading(name);
    // The move leaves a null pointer in files, not a shorter vector, so files.size() still decides
    // rightly about the headings of later traces.
    TraceReader reader(std::move(files[i]));
    // A trace that cannot be read on leaves the next ones to read.
    std::string error;
    // Show fails for two reasons, told apart by written(). With three traces and an unreadable
    // second one, the third is still shown; if stdout failed during the second, the loop ends, as
    // nothing more could be printed.
    if (!show.Show(name, &reader, &error) && !show.written()) break;
  }
  show.Summarize();
  // Asked after Summarize, so that a failure while writing the summary counts too, and before the
  // damaged lines, so that a failed write is the error reported when both occurred.
  if (!show.written()) {
    failure->text = "cannot write to stdout: " +
                    (show.write_error().empty() ? std::string("write error")
                                                : show.write_error());
    return false;
  }
  if (show.damaged_lines() > 0) {
    failure->text = show.first_problem();
    // The first problem is already in the text, so only the others are counted: 3 damaged lines
    // give "(and 2 more lines ...", and 1 adds nothing.
    if (show.damaged_lines() > 1) {
      failure->text += " (and " + std::to_string(show.damaged_lines() - 1) +
                       " more lines that could not be read, shown with '!')";
    }
    return false;
  }
  return true;
}

}  // namespace

CommandRunner AddShowCommand(CLI::App& app, Env* env) {
  // CLI11 keeps references to the fields bound below and writes to them after this function has
  // returned. The struct therefore lives on the heap, and the runner's copy of the pointer keeps
  // it alive; env is a plain pointer and must outlive the runner.
  auto options = std::make_shared<ShowCommandOptions>();
  CLI::App* cmd = app.add_subcommand(
      "show",
      "Print each call recorded in TRACE (several traces in turn) as a line "
      "of words and text, in the order recorded: its number, the process, "
      "the operation, key number and position block, the path of an open, "
      "then after the arrow the status with its meaning and what a read "
      "returned, the key and record as code page 932 text (a byte that is "
      "no character as \\xNN; trailing spaces and NULs left off and "
      "counted). Comments ('#') and 'lost' lines ('-') stand where they "
      "are; a summary ends the output. A line that cannot be read is shown "
      "as '!  line N: what is wrong' where it stands, and show reads on; "
      "it stops at a trace that cannot be read on (not a trace, a read "
      "error, a line over 64 MiB) and goes to the next. Exit status 0: "
      "every line read; 1: a line or a trace could not be read (the first "
      "is named on stderr).");
  cmd->add_option("TRACE", options->traces,
                  "trace written by the call recorder")
      ->required();
  cmd->add_option("--field", options->fields,
                  "OFFSET:LENGTH: show a record as these fields, separated "
                  "by ' | ' (each without its trailing spaces)");
  cmd->add_flag("--hex", options->hex,
                "the bytes in hex beside each key's and record's text");
  cmd->add_option("--calls", options->calls,
                  "N, N-M, N- or -M: only the calls of these numbers");
  cmd->add_option("--op", options->operations,
                  "open, close, get-first, get-next or a code: only calls "
                  "of these operations");
  cmd->add_option("--status", options->statuses,
                  "N: only calls that answered one of these statuses")
      ->check(CLI::Range(-32768, 32767));
  return [env, options](Failure* failure) {
    return RunShow(env, *options, failure);
  };
}

}  // namespace btrvutil
