// btrvutil: creates, loads, dumps, describes and checks data files of our
// record manager. Every file operation goes through the wbtrv32 core.
//
// Exit status: 0 on success, 1 when the operation failed, 2 on a usage error,
// 130 when a load was interrupted. Every failure is one line on stderr.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "interrupt.h"
#include "platform.h"
#include "progress.h"
#include "record_input.h"
#include "record_output.h"
#include "wbtrv32/bulk_loader.h"
#include "wbtrv32/data_file.h"
#include "wbtrv32/drive_path.h"
#include "wbtrv32/file_layout.h"
#include "wbtrv32/status.h"

namespace btrvutil {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// A failure that ends the command: the text for stderr and the exit status.
struct Failure {
  std::string text;
  int exit_status = kExitFailure;
};

// "status 304 (duplicate value for a key that allows none): records 3 and 9"
std::string Describe(const wbtrv32::Status& status) {
  const int number = status.Number();
  std::string text = "status " + std::to_string(number) + " (" +
                     wbtrv32::StatusText(number) + ")";
  if (!status.message().empty()) text += ": " + status.message();
  return text;
}

bool Resolve(const std::string& name, bool must_exist, std::string* path,
             Failure* failure) {
  const wbtrv32::Status s = wbtrv32::ResolvePath(name, path, must_exist);
  if (!s.ok()) {
    failure->text = name + ": " + Describe(s);
    return false;
  }
  return true;
}

// --field and --encoding, which load and dump share.
struct TsvOptions {
  std::vector<std::string> fields;
  std::string encoding = "utf-8";
  bool encoding_given = false;
};

// Parses --field; tsv needs fields, the other formats take neither fields
// nor an encoding.
bool ParseTsvOptions(bool tsv, const TsvOptions& options,
                     std::vector<Span>* fields, Failure* failure) {
  failure->exit_status = kExitUsage;
  for (const std::string& text : options.fields) {
    Span span;
    if (!ParseSpan(text, false, &span, nullptr, &failure->text)) {
      failure->text = "--field: " + failure->text;
      return false;
    }
    fields->push_back(span);
  }
  if (tsv && fields->empty()) {
    failure->text = "--format tsv needs the field layout (--field OFFSET:LENGTH ...)";
    return false;
  }
  if (!tsv && (!fields->empty() || options.encoding_given)) {
    failure->text = std::string(fields->empty() ? "--encoding" : "--field") +
                    " applies to --format tsv only";
    return false;
  }
  failure->exit_status = kExitFailure;
  return true;
}

Encoding ParseEncoding(const std::string& text) {
  return text == "cp932" ? Encoding::kCp932 : Encoding::kUtf8;
}

// Resolves `name` and opens the data file for reading.
bool OpenForReading(const std::string& name,
                    std::unique_ptr<wbtrv32::DataFile>* file,
                    Failure* failure) {
  std::string path;
  if (!Resolve(name, true, &path, failure)) return false;
  const wbtrv32::Status s = wbtrv32::DataFile::Open(path, file);
  if (!s.ok()) {
    failure->text = name + ": " + Describe(s);
    return false;
  }
  return true;
}

// ---- create ----------------------------------------------------------------

struct CreateOptions {
  std::string file;
  std::uint32_t record_length = 0;
  std::vector<std::string> keys;
  bool force = false;
};

bool RunCreate(const CreateOptions& options, Failure* failure) {
  wbtrv32::FileSpec layout;
  layout.record_length = options.record_length;
  for (const std::string& text : options.keys) {
    Span span;
    bool dup = false;
    if (!ParseSpan(text, true, &span, &dup, &failure->text)) {
      failure->text = "--key: " + failure->text;
      failure->exit_status = kExitUsage;
      return false;
    }
    layout.keys.push_back({span.offset, span.length, dup});
  }
  std::string path;
  if (!Resolve(options.file, false, &path, failure)) return false;
  const wbtrv32::Status s = wbtrv32::CreateDataFile(
      path, layout,
      options.force ? wbtrv32::IfExists::kOverwrite : wbtrv32::IfExists::kFail);
  if (!s.ok()) {
    failure->text = options.file + ": " + Describe(s);
    if (s.code() == wbtrv32::Status::Code::kFileExists) {
      failure->text += " (use --force to replace it)";
    }
    return false;
  }
  return true;
}

// ---- load ------------------------------------------------------------------

struct LoadOptions {
  std::string file;
  std::string input;
  std::string format;
  TsvOptions tsv;
};

// Record N of a load comes from line N (tsv) or record N (fixed) of the
// input, so the loader's numbers name input positions as they stand.
bool RunLoad(const LoadOptions& options, std::uint64_t* loaded,
             Failure* failure) {
  const bool tsv = options.format == "tsv";
  std::vector<Span> fields;
  if (!ParseTsvOptions(tsv, options.tsv, &fields, failure)) return false;

  std::string path;
  if (!Resolve(options.file, true, &path, failure)) return false;
  std::unique_ptr<wbtrv32::BulkLoader> loader;
  wbtrv32::Status s = wbtrv32::BulkLoader::Begin(path, &loader);
  if (!s.ok()) {
    failure->text = options.file + ": " + Describe(s);
    return false;
  }
  const std::uint32_t record_length = loader->layout().record_length;
  if (tsv && !CheckFields(fields, record_length, &failure->text)) {
    failure->exit_status = kExitUsage;
    return false;
  }

  std::unique_ptr<RecordReader> reader =
      tsv ? OpenTsvReader(options.input, record_length, fields,
                          ParseEncoding(options.tsv.encoding), &failure->text)
          : OpenFixedReader(options.input, record_length, &failure->text);
  if (!reader) return false;

  std::uint64_t input_size = 0;
  RegularFileSize(options.input, &input_size);
  Progress progress("btrvutil load", input_size);

  const std::string unchanged = "; " + options.file + " unchanged";
  std::string record;
  std::string error;
  std::uint64_t records = 0;
  while (reader->Next(&record, &error)) {
    if (Interrupted()) break;
    s = loader->Add(record);
    if (!s.ok()) {
      failure->text = options.input + ": " + Describe(s) + unchanged;
      return false;
    }
    ++records;
    progress.Update(records, reader->bytes_read());
  }
  if (Interrupted()) {
    failure->text = "interrupted" + unchanged;
    failure->exit_status = kExitInterrupted;
    return false;
  }
  if (!error.empty()) {
    failure->text = options.input + ": " + error + unchanged;
    return false;
  }
  progress.Note("building indexes");
  s = loader->Commit([] { return Interrupted(); });
  progress.Clear();
  if (s.code() == wbtrv32::Status::Code::kCancelled) {
    failure->text = "interrupted" + unchanged;
    failure->exit_status = kExitInterrupted;
    return false;
  }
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

// ---- dump ------------------------------------------------------------------

struct DumpOptions {
  std::string file;
  int key = 0;
  std::string format = "hex";
  TsvOptions tsv;
};

bool RunDump(const DumpOptions& options, Failure* failure) {
  const bool tsv = options.format == "tsv";
  std::vector<Span> fields;
  if (!ParseTsvOptions(tsv, options.tsv, &fields, failure)) return false;

  std::unique_ptr<wbtrv32::DataFile> file;
  if (!OpenForReading(options.file, &file, failure)) return false;
  if (tsv && !CheckFields(fields, file->layout().record_length, &failure->text)) {
    failure->exit_status = kExitUsage;
    return false;
  }

  std::unique_ptr<RecordWriter> writer;
  if (tsv) {
    writer = NewTsvWriter(stdout, fields, ParseEncoding(options.tsv.encoding));
  } else if (options.format == "fixed") {
    writer = NewFixedWriter(stdout);
  } else {
    writer = NewHexWriter(stdout);
  }

  std::string error;
  const wbtrv32::Status s = file->Scan(options.key, [&](const wbtrv32::Record& record) {
    if (!writer->Write(record.data, &error)) {
      return wbtrv32::Status::Internal("dump");
    }
    return wbtrv32::Status::OK();
  });
  if (!error.empty()) {
    failure->text = options.file + ": " + error;
    return false;
  }
  if (!s.ok()) {
    failure->text = options.file + ": " + Describe(s);
    return false;
  }
  return writer->Finish(&failure->text);
}

// ---- stat ------------------------------------------------------------------

bool RunStat(const std::string& name, Failure* failure) {
  std::unique_ptr<wbtrv32::DataFile> file;
  if (!OpenForReading(name, &file, failure)) return false;
  std::uint64_t count = 0;
  file->CountRecords(&count);
  const wbtrv32::FileSpec& layout = file->layout();
  std::printf("file           %s\n", file->path().c_str());
  std::printf("record length  %u\n", layout.record_length);
  for (std::size_t i = 0; i < layout.keys.size(); ++i) {
    const wbtrv32::KeySpec& key = layout.keys[i];
    std::printf("key %-2zu         offset %u, length %u, %s\n", i, key.offset,
                key.length, key.duplicates ? "duplicates allowed" : "unique");
  }
  std::printf("records        %llu\n", static_cast<unsigned long long>(count));
  return true;
}

// ---- check -----------------------------------------------------------------

bool RunCheck(const std::string& name, Failure* failure) {
  std::string path;
  if (!Resolve(name, true, &path, failure)) return false;
  std::vector<std::string> problems;
  const wbtrv32::Status s = wbtrv32::CheckDataFile(path, &problems);
  if (!s.ok()) {
    for (const std::string& problem : problems) {
      std::printf("%s\n", problem.c_str());
    }
    failure->text = name + ": " + Describe(s);
    return false;
  }
  std::printf("%s: ok\n", name.c_str());
  return true;
}

constexpr const char* kEncodingHelp =
    "utf-8: the TSV text is UTF-8 and each value is converted to code page "
    "932 (a character code page 932 cannot hold is an error); cp932: the TSV "
    "bytes are code page 932 already and are placed as they are (checked to "
    "be code page 932 text)";

int Main(int argc, char** argv) {
  CLI::App app{
      "btrvutil: creates, loads, dumps and checks data files of the wbtrv32 "
      "record manager.\n"
      "FILE is a POSIX path or a drive path such as 'e:\\v4dat1\\ahshnf.btr' "
      "(resolved under the drive's root, see platform/wbtrv32/README.md).",
      "btrvutil"};
  // Options start with '-' on every system: '/' begins a path.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "btrvutil " BTRVUTIL_VERSION,
                       "print btrvutil's version and exit");
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 success, 1 failure, 2 usage error, 130 interrupted. "
      "Run 'btrvutil COMMAND --help' for a command's options.");

  CreateOptions create;
  CLI::App* create_cmd = app.add_subcommand(
      "create", "Create an empty data file with the given record length and "
                "keys (key 0 first).");
  create_cmd->add_option("FILE", create.file, "data file to create")->required();
  create_cmd->add_option("--record-length", create.record_length,
                         "bytes in every record")
      ->required()
      ->check(CLI::Range(1u, wbtrv32::kMaxRecordLength));
  create_cmd->add_option("--key", create.keys,
                         "OFFSET:LENGTH[:dup], one per key, key 0 first; "
                         "':dup' allows duplicate values (kept in load order)")
      ->required();
  create_cmd->add_flag("--force", create.force,
                       "replace FILE if it exists (in one step: readers see "
                       "the old file or the new one)");

  LoadOptions load;
  CLI::App* load_cmd = app.add_subcommand(
      "load",
      "Add the records of INPUT to FILE, all or nothing: on any error, or when "
      "interrupted, FILE stays as it was. Record N of a failure message is "
      "line N (tsv) or record N (fixed) of INPUT.");
  load_cmd->add_option("FILE", load.file, "data file to load into")->required();
  load_cmd->add_option("INPUT", load.input, "input file")
      ->required()
      ->check(CLI::Validator(
          [](std::string& path) { return CheckExistingFile(path); }, "FILE"));
  load_cmd->add_option("--format", load.format,
                       "fixed: raw records of the file's record length, one "
                       "after another; tsv: one record a line, tab-separated "
                       "columns, one per --field, each placed at its field "
                       "and padded with spaces (bytes outside every field are "
                       "spaces)")
      ->required()
      ->check(CLI::IsMember({"fixed", "tsv"}));
  load_cmd->add_option("--field", load.tsv.fields,
                       "OFFSET:LENGTH of the next TSV column (tsv only)");
  load_cmd->add_option("--encoding", load.tsv.encoding, kEncodingHelp)
      ->check(CLI::IsMember({"utf-8", "cp932"}))
      ->capture_default_str();

  DumpOptions dump;
  CLI::App* dump_cmd = app.add_subcommand(
      "dump", "Write every record of FILE to stdout in the order of a key.");
  dump_cmd->add_option("FILE", dump.file, "data file to dump")->required();
  dump_cmd->add_option("--key", dump.key, "key number whose order to follow")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  dump_cmd->add_option("--format", dump.format,
                       "fixed: the raw records (what 'load --format fixed' "
                       "reads); tsv: one line per record, one column per "
                       "--field with trailing spaces removed (what 'load "
                       "--format tsv' reads); hex: a hex listing")
      ->capture_default_str()
      ->check(CLI::IsMember({"fixed", "tsv", "hex"}));
  dump_cmd->add_option("--field", dump.tsv.fields,
                       "OFFSET:LENGTH of the next TSV column (tsv only)");
  dump_cmd->add_option("--encoding", dump.tsv.encoding,
                       "utf-8: convert the fields from code page 932; cp932: "
                       "write their bytes as they are")
      ->check(CLI::IsMember({"utf-8", "cp932"}))
      ->capture_default_str();

  std::string stat_file;
  CLI::App* stat_cmd = app.add_subcommand(
      "stat", "Show FILE's record length, keys and record count.");
  stat_cmd->add_option("FILE", stat_file, "data file")->required();

  std::string check_file;
  CLI::App* check_cmd = app.add_subcommand(
      "check",
      "Check FILE thoroughly: SQLite's integrity check over the whole file, "
      "the schema, record lengths, stored key values and unique keys. Prints "
      "one line per problem found.");
  check_cmd->add_option("FILE", check_file, "data file")->required();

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

  load.tsv.encoding_given = load_cmd->count("--encoding") > 0;
  dump.tsv.encoding_given = dump_cmd->count("--encoding") > 0;

  Failure failure;
  bool ok = false;
  std::string where = "btrvutil";
  if (*create_cmd) {
    where += " create";
    ok = RunCreate(create, &failure);
  } else if (*load_cmd) {
    where += " load";
    CatchInterrupts();
    std::uint64_t loaded = 0;
    ok = RunLoad(load, &loaded, &failure);
    if (ok) {
      std::printf("%s: %llu records loaded\n", load.file.c_str(),
                  static_cast<unsigned long long>(loaded));
    }
  } else if (*dump_cmd) {
    where += " dump";
    ok = RunDump(dump, &failure);
  } else if (*stat_cmd) {
    where += " stat";
    ok = RunStat(stat_file, &failure);
  } else if (*check_cmd) {
    where += " check";
    ok = RunCheck(check_file, &failure);
  }
  std::fflush(stdout);
  if (ok) return 0;
  std::fprintf(stderr, "%s: %s\n", where.c_str(), failure.text.c_str());
  return failure.exit_status;
}

}  // namespace
}  // namespace btrvutil

int main(int argc, char** argv) { return btrvutil::Main(argc, argv); }
