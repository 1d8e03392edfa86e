// btrvutil create: an empty data file with a record length and keys.
#include <cstdint>
#include <cstdio>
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

// Checks the keys first, then the path, and only then creates the file, so a malformed --key is
// reported before the file system is touched.
bool RunCreate(Env* env, const CreateOptions& options, Failure* failure) {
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
    // A key's number is its position in this list, so the order of the --key options must be kept.
    // "--key 0:4 --key 4:2:dup" makes key 0 from bytes 0 to 3, and key 1 from bytes 4 and 5 with
    // duplicates allowed.
    layout.keys.push_back({span.offset, span.length, dup});
  }
  std::string path;
  // FILE need not exist yet, hence false for must_exist.
  if (!Resolve(options.file, false, &path, failure)) return false;
  // With --force there may be an old file, which stays as it was; without it, nothing has been
  // created. Both the interrupt line and the cancelled case below use this ending.
  const std::string unchanged =
      "; " + options.file + (options.force ? " unchanged" : " not made");
  const std::unique_ptr<InterruptScope> interrupts =
      env->CatchInterrupts("btrvutil create: interrupted" + unchanged);
  wbtrv32::WriteOptions write;
  write.env = env;
  write.waiting = [&] {
    std::fprintf(stderr,
                 "btrvutil create: waiting for another load of %s\u2026\n",
                 options.file.c_str());
  };
  bool placed = false;
  const wbtrv32::Status s = wbtrv32::CreateDataFile(
      path, layout,
      options.force ? wbtrv32::IfExists::kOverwrite : wbtrv32::IfExists::kFail,
      write, &placed);
  if (s.ok()) return true;
  // Tested before the status code: once the new file is in place, the endings "unchanged" and "not
  // made" would be untrue, whatever the status says.
  if (placed) {
    // Only the flush of the folder came after the rename.
    failure->text = options.file + ": created, but not made durable: " +
                    Describe(s);
    return false;
  }
  if (s.code() == wbtrv32::Status::Code::kCancelled) {
    failure->text = "interrupted" + unchanged;
    failure->exit_status = kExitInterrupted;
    return false;
  }
  failure->text = options.file + ": " + Describe(s);
  // Without --force an existing file is refused through kIfExists::kFail, so the hint names the
  // option that selects kOverwrite.
  if (s.code() == wbtrv32::Status::Code::kFileExists) {
    failure->text += " (use --force to replace it)";
  }
  return false;
}

}  // namespace

// The runner shares ownership of the options but holds env as a bare pointer, so env must outlive
// the runner.
CommandRunner AddCreateCommand(CLI::App& app, Env* env) {
  auto options = std::make_shared<CreateOptions>();
  CLI::App* command = app.add_subcommand(
      "create",
      "Create an empty data file with the given record length and "
      "keys (key 0 first). Another load or create of FILE under way is "
      "waited for, with a message.");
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
                    "the old file or the new one; the new file keeps its "
                    "owner, group and permissions, refused at once where "
                    "they cannot be kept)");
  return [env, options](Failure* failure) {
    return RunCreate(env, *options, failure);
  };
}

}  // namespace btrvutil
