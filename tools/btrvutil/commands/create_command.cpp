// btrvutil create: an empty data file with a record length and keys.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/command.h"
#include "wbtrv32/file_layout.h"

namespace btrvutil {
namespace {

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

}  // namespace

CommandRunner AddCreateCommand(CLI::App& app, Env*) {
  auto options = std::make_shared<CreateOptions>();
  CLI::App* command = app.add_subcommand(
      "create",
      "Create an empty data file with the given record length and "
      "keys (key 0 first).");
  command->add_option("FILE", options->file, "data file to create")->required();
  command
      ->add_option("--record-length", options->record_length,
                   "bytes in every record")
      ->required()
      ->check(CLI::Range(1u, wbtrv32::kMaxRecordLength));
  command
      ->add_option("--key", options->keys,
                   "OFFSET:LENGTH[:dup], one per key, key 0 first; "
                   "':dup' allows duplicate values (kept in load order)")
      ->required();
  command->add_flag("--force", options->force,
                    "replace FILE if it exists (in one step: readers see "
                    "the old file or the new one)");
  return [options](Failure* failure) { return RunCreate(*options, failure); };
}

}  // namespace btrvutil
