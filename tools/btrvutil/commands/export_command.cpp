// btrvutil export FILE OUTPUT --via LIBRARY [--key N] [--format fixed|hex]
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "calls/export.h"
#include "commands/command.h"
#include "formats/progress.h"
#include "formats/record_output.h"
#include "system/output.h"
#include "wbtrv32/drive_path.h"

namespace btrvutil {
namespace {

struct ExportOptions {
  std::string file;
  std::string output;
  std::string library;
  int key = 1;
  std::string format = "fixed";
};

// The order keeps OUTPUT intact: the same-file check comes before anything is created, the records
// go to an OutputFile, and Commit is reached only after a complete export, a successful Finish and
// a last look for an interrupt.
bool RunExport(Env* env, const ExportOptions& options, Failure* failure) {
  // FILE as our record manager would find it (a drive path under its
  // drive's root); another library may place it elsewhere, but then OUTPUT
  // is not the file it reads either.
  std::string file_path;
  // A name that does not resolve is no failure here, since the library may still understand it.
  // The empty path makes RefuseSameFile skip FILE, while LIBRARY is still compared.
  if (!wbtrv32::ResolvePath(options.file, &file_path).ok()) file_path.clear();
  if (!RefuseSameFile(env, {"OUTPUT", options.output, options.output},
                      {{"FILE", options.file, file_path},
                       {"LIBRARY", options.library, options.library}},
                      failure)) {
    failure->text += "; nothing written";
    return false;
  }
  // An interrupt leaves OUTPUT as it was; one that the export cannot
  // answer (a BTRCALL that does not return) ends the process with this
  // line.
  const std::unique_ptr<InterruptScope> interrupts = env->CatchInterrupts(
      "btrvutil export: interrupted; " + options.output + " not written");
  std::unique_ptr<BtrcallLibrary> library;
  if (!env->LoadBtrcallLibrary(options.library, &library, &failure->text))
    return false;
  // Comes after library and before writer: locals are destroyed in reverse, so writer goes before
  // the output it points to, and library stays loaded until both are gone.
  std::unique_ptr<OutputFile> output;
  if (!OutputFile::Create(env, options.output, &output, &failure->text))
    return false;
  const bool fixed = options.format == "fixed";
  std::unique_ptr<RecordWriter> writer =
      fixed ? NewFixedWriter(output.get()) : NewHexWriter(output.get());

  ExportRequest request;
  // The library gets the name as the user typed it, converted for its use, and not file_path,
  // which served the same-file check alone.
  if (!env->ToLibraryPath(options.file, &request.file)) {
    failure->text = options.file +
                    ": the name has a character that the "
                    "system's code page cannot hold";
    return false;
  }
  request.key = options.key;
  // Raw records follow one another with nothing between them, so a reader can split them only if
  // they share one length. A 100-byte record after an 80-byte one must therefore fail in fixed,
  // whereas the hex listing takes both.
  request.same_length = fixed;
  // The total is given as 0 because the amount to be read is not known beforehand.
  Progress progress("btrvutil export", 0, env->StderrIsTerminal());
  std::uint64_t records = 0;
  // The interrupt check is handed in as a callback, so the export can stop between calls to the
  // library; records receives the count for the closing line.
  const ExportEnd end = ExportRecords(
      library->btrcall(), request, writer.get(),
      [env] { return env->Interrupted(); },
      [&](std::uint64_t n, std::uint64_t bytes) { progress.Update(n, bytes); },
      &records, &failure->text);
  // Takes the progress line away before a failure message or the result is printed.
  progress.Clear();
  if (end != ExportEnd::kComplete) {
    // Two endings have an exit status of their own: an interrupt gives 130 and a name that is too
    // long gives 2, as a usage error. Any other incomplete end keeps 1.
    if (end == ExportEnd::kInterrupted) failure->exit_status = kExitInterrupted;
    if (end == ExportEnd::kNameTooLong) failure->exit_status = kExitUsage;
    failure->text += "; " + options.output + " not written";
    return false;
  }
  // Finish can fail, so it must come before Commit; returning here leaves OUTPUT uncommitted.
  if (!writer->Finish(&failure->text)) return false;
  // An interrupt during the last call still leaves OUTPUT as it was.
  if (env->Interrupted()) {
    failure->text = "interrupted; " + options.output + " not written";
    failure->exit_status = kExitInterrupted;
    return false;
  }
  if (!output->Commit(&failure->text)) return false;
  // Printed only after Commit has succeeded, so the line never announces an OUTPUT that was not
  // put in place.
  std::printf("%s: %llu records exported to %s\n", options.file.c_str(),
              static_cast<unsigned long long>(records), options.output.c_str());
  return true;
}

}  // namespace

CommandRunner AddExportCommand(CLI::App& app, Env* env) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* cmd =
      app.add_subcommand("export",
                         "Read every record of FILE through the BTRCALL of "
                         "LIBRARY (any record manager's library: open, get "
                         "first, get next until status 9, close; nothing else) "
                         "and write them to OUTPUT, whole or not at all.");
  cmd->add_option("FILE", options->file,
                  "the data file, as the library is to be given it (e.g. "
                  "'e:\\v4dat1\\ahshnf.btr')")
      ->required();
  cmd->add_option("OUTPUT", options->output,
                  "file to write the records to (replaced only when complete)")
      ->required();
  cmd->add_option("--via", options->library,
                  "path of the BTRCALL library to read through")
      ->required();
  cmd->add_option("--key", options->key, "key number whose order to follow")
      ->capture_default_str()
      ->check(CLI::Range(0, 127));
  cmd->add_option("--format", options->format,
                  "fixed: the raw records (what 'load --format fixed' reads; "
                  "every record must have the first "
                  "one's length); hex: a hex listing (any lengths)")
      ->capture_default_str()
      ->check(CLI::IsMember({"fixed", "hex"}));
  // Like the other runners, this one keeps the options alive by sharing them; env is borrowed and
  // must still exist when the command runs.
  return [env, options](Failure* failure) {
    return RunExport(env, *options, failure);
  };
}

}  // namespace btrvutil
