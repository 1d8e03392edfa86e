// btrvutil load: adds the records of a fixed or TSV input to a data file,
// all or nothing.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/command.h"
#include "formats/progress.h"
#include "formats/record_input.h"
#include "wbtrv32/bulk_loader.h"

namespace btrvutil {
namespace {

constexpr const char* kEncodingHelp =
    "utf-8: the TSV text is UTF-8 and each value is converted to code page "
    "932 (a character code page 932 cannot hold is an error); cp932: the TSV "
    "bytes are code page 932 already and are placed as they are (checked to "
    "be code page 932 text)";

struct LoadOptions {
  std::string file;
  std::string input;
  std::string format;
  TsvOptions tsv;
};

// Empty if something other than a directory exists at `path`, else why not
// (in the words of CLI11's ExistingFile, whose own check would read a name in
// the ANSI code page on Windows).
std::string CheckExistingFile(Env* env, const std::string& path) {
  FileInfo info;
  if (!env->Stat(path, &info).ok() || info.kind == FileKind::kMissing)
    return "File does not exist: " + path;
  if (info.kind == FileKind::kDirectory)
    return "File is actually a directory: " + path;
  return {};
}

// The input's size for the progress line: 0 unless it is a regular file.
std::uint64_t InputSize(Env* env, const std::string& input) {
  FileInfo info;
  return env->Stat(input, &info).ok() ? info.size : 0;
}

// Record N of a load comes from line N (tsv) or record N (fixed) of the
// input, so the loader's numbers name input positions as they stand.
bool RunLoad(Env* env, const LoadOptions& options, std::uint64_t* loaded,
             Failure* failure) {
  const bool tsv = options.format == "tsv";
  std::vector<Span> fields;
  if (!ParseTsvOptions(tsv, options.tsv, &fields, failure)) return false;

  const std::string unchanged = "; " + options.file + " unchanged";
  std::string path;
  if (!Resolve(options.file, true, &path, failure)) return false;
  if (!RefuseSameFile(env, {"FILE", options.file, path},
                      {{"INPUT", options.input, options.input}}, failure)) {
    failure->text += unchanged;
    return false;
  }
  // Until FILE is replaced, an interrupt leaves it as it was; one that the
  // load cannot answer (a read of INPUT that does not return) ends the
  // process with this line.
  const std::unique_ptr<InterruptScope> interrupts =
      env->CatchInterrupts("btrvutil load: interrupted" + unchanged);
  const auto interrupted = [&] {
    failure->text = "interrupted" + unchanged;
    failure->exit_status = kExitInterrupted;
    return false;
  };
  wbtrv32::WriteOptions write;
  write.env = env;
  write.waiting = [&] {
    std::fprintf(stderr, "btrvutil load: waiting for another load of %s\u2026\n",
                 options.file.c_str());
  };
  std::unique_ptr<wbtrv32::BulkLoader> loader;
  wbtrv32::Status s = wbtrv32::BulkLoader::Begin(path, &loader, write);
  if (env->Interrupted()) return interrupted();
  if (!s.ok()) {
    failure->text = options.file + ": " + Describe(s) + unchanged;
    return false;
  }
  const std::uint32_t record_length = loader->layout().record_length;
  if (tsv && !CheckFields(fields, record_length, &failure->text)) {
    failure->exit_status = kExitUsage;
    return false;
  }

  std::unique_ptr<RecordReader> reader =
      tsv ? OpenTsvReader(env, options.input, record_length, fields,
                          ParseEncoding(options.tsv.encoding), &failure->text)
          : OpenFixedReader(env, options.input, record_length, &failure->text);
  if (env->Interrupted()) return interrupted();
  if (!reader) return false;

  Progress progress("btrvutil load", InputSize(env, options.input),
                    env->StderrIsTerminal());

  std::string record;
  std::string error;
  std::uint64_t records = 0;
  while (reader->Next(&record, &error)) {
    if (env->Interrupted()) break;
    s = loader->Add(record);
    if (!s.ok()) {
      failure->text = options.input + ": " + Describe(s) + unchanged;
      return false;
    }
    ++records;
    progress.Update(records, reader->bytes_read());
  }
  // A read that an interrupt broke off is no fault of INPUT's.
  if (env->Interrupted()) return interrupted();
  if (!error.empty()) {
    failure->text = options.input + ": " + error + unchanged;
    return false;
  }
  progress.Note("building indexes");
  s = loader->Commit();
  progress.Clear();
  if (loader->replaced() && !s.ok()) {
    // Only the flush of the folder came after the rename: the records are
    // in FILE, and loading them again would add them twice.
    failure->text = options.file + ": " + std::to_string(records) +
                    " records loaded, but not made durable: " + Describe(s);
    return false;
  }
  if (s.code() == wbtrv32::Status::Code::kCancelled) return interrupted();
  if (s.code() == wbtrv32::Status::Code::kDuplicateKey) {
    failure->text = options.input + (tsv ? " (record N is line N)" : "") +
                    ": " + Describe(s) + unchanged;
    return false;
  }
  if (!s.ok()) {
    // Writing the new file failed: a matter of FILE, not of the input.
    failure->text = options.file + ": " + Describe(s) + unchanged;
    return false;
  }
  *loaded = records;
  return true;
}

}  // namespace

CommandRunner AddLoadCommand(CLI::App& app, Env* env) {
  auto options = std::make_shared<LoadOptions>();
  CLI::App* command = app.add_subcommand(
      "load",
      "Add the records of INPUT to FILE, all or nothing: on any error, or when "
      "interrupted, FILE stays as it was. The new FILE keeps the owner, group "
      "and permissions of the old one (refused at once where they cannot be "
      "kept). Another load or create of FILE under way is waited for, with a "
      "message, and this load then adds to what it wrote. Record N of a "
      "failure message is line N (tsv) or record N (fixed) of INPUT.");
  command->add_option("FILE", options->file, "data file to load into")
      ->required();
  command->add_option("INPUT", options->input, "input file")
      ->required()
      ->check(CLI::Validator(
          [env](std::string& path) { return CheckExistingFile(env, path); },
          "FILE"));
  command
      ->add_option("--format", options->format,
                   "fixed: raw records of the file's record length, one "
                   "after another; tsv: one record a line, tab-separated "
                   "columns, one per --field, each placed at its field "
                   "and padded with spaces (bytes outside every field are "
                   "spaces)")
      ->required()
      ->check(CLI::IsMember({"fixed", "tsv"}));
  AddTsvOptions(command, kEncodingHelp, &options->tsv);
  return [env, options](Failure* failure) {
    std::uint64_t loaded = 0;
    if (!RunLoad(env, *options, &loaded, failure)) return false;
    std::printf("%s: %llu records loaded\n", options->file.c_str(),
                static_cast<unsigned long long>(loaded));
    return true;
  };
}

}  // namespace btrvutil
