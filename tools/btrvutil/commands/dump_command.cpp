// btrvutil dump: every record of a data file in the order of a key, as raw
// records, TSV or a hex listing.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/command.h"
#include "formats/record_output.h"
#include "system/output.h"

namespace btrvutil {
namespace {

struct DumpOptions {
  std::string file;
  int key = 0;
  std::string format = "hex";
  TsvOptions tsv;
};

// Options that contradict each other are refused before FILE is opened. Whether the fields fit can
// be checked only afterwards, because the record length comes from the file's own layout.
bool RunDump(const DumpOptions& options, Failure* failure) {
  const bool tsv = options.format == "tsv";
  std::vector<Span> fields;
  if (!ParseTsvOptions(tsv, options.tsv, &fields, failure)) return false;

  std::unique_ptr<wbtrv32::DataFile> file;
  if (!OpenForReading(options.file, &file, failure)) return false;
  if (tsv &&
      !CheckFields(fields, file->layout().record_length, &failure->text)) {
    failure->exit_status = kExitUsage;
    return false;
  }

  // Declared before writer, which is given the bare pointer, so that it is destroyed after writer.
  const std::unique_ptr<Output> out =
      NewStreamOutput(stdout, "cannot write the dump");
  std::unique_ptr<RecordWriter> writer;
  if (tsv) {
    writer =
        NewTsvWriter(out.get(), fields, ParseEncoding(options.tsv.encoding));
  } else if (options.format == "fixed") {
    writer = NewFixedWriter(out.get());
  } else {
    writer = NewHexWriter(out.get());
  }

  std::string error;
  const wbtrv32::Status s =
      file->Scan(options.key, [&](const wbtrv32::Record& record) {
        // The status returned here only tells Scan that the record was not written; the reason is
        // left in error.
        if (!writer->Write(record.data, &error)) {
          return wbtrv32::Status::Internal("dump");
        }
        return wbtrv32::Status::OK();
      });
  // Looked at before s: after a failed write, s may hold just the "dump" placeholder from the
  // callback, while error has the text the user needs.
  if (!error.empty()) {
    failure->text = options.file + ": " + error;
    return false;
  }
  if (!s.ok()) {
    failure->text = options.file + ": " + Describe(s);
    return false;
  }
  // Finish has the last word on success: it can still fail after every record was accepted, and
  // its text then becomes the failure as it stands, without the file's name.
  return writer->Finish(&failure->text);
}

}  // namespace

CommandRunner AddDumpCommand(CLI::App& app, Env*) {
  auto options = std::make_shared<DumpOptions>();
  CLI::App* command = app.add_subcommand(
      "dump", "Write every record of FILE to stdout in the order of a key.");
  command->add_option("FILE", options->file, "data file to dump")->required();
  command->add_option("--key", options->key, "key number whose order to follow")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  command
      ->add_option("--format", options->format,
                   "fixed: the raw records (what 'load --format fixed' "
                   "reads); tsv: one line per record, one column per "
                   "--field with trailing spaces removed (what 'load "
                   "--format tsv' reads); hex: a hex listing")
      ->capture_default_str()
      ->check(CLI::IsMember({"fixed", "tsv", "hex"}));
  // The values land in options->tsv, inside the shared object that the runner captures, so they
  // outlive the parse.
  AddTsvOptions(command,
                "utf-8: convert the fields from code page 932; cp932: "
                "write their bytes as they are",
                &options->tsv);
  return [options](Failure* failure) { return RunDump(*options, failure); };
}

}  // namespace btrvutil
