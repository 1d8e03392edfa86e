/*
 * Carries the steps that several commands repeat: turning FILE arguments into paths or open data
 * files, putting statuses into words and handling the TSV options. The helpers that can fail
 * return false with the text in *failure, so a caller can return at once. Only the same-file check
 * and the TSV parsing set the exit status here; the others leave it as the caller had it.
 */
#include "commands/command.h"

#include "calls/status_text.h"
#include "wbtrv32/drive_path.h"

namespace btrvutil {

std::string Describe(const wbtrv32::Status& status) {
  // Every status of the core has a number with a meaning, so this is the
  // text a BTRCALL library's number gets, and the message after it.
  std::string text = DescribeNumber(status.Number());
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

// Compares the identity that Stat reports, not the text of the paths. An input with an empty path,
// or one that is missing or cannot be examined, is skipped, since it cannot be matched with the
// target.
bool RefuseSameFile(Env* env, const NamedFile& written,
                    const std::vector<NamedFile>& read, Failure* failure) {
  FileInfo target;
  if (written.path.empty() || !env->Stat(written.path, &target).ok() ||
      target.kind == FileKind::kMissing) {
    return true;  // nothing there yet: nothing to lose
  }
  for (const NamedFile& input : read) {
    FileInfo info;
    if (input.path.empty() || !env->Stat(input.path, &info).ok() ||
        info.kind == FileKind::kMissing || info.identity != target.identity) {
      continue;
    }
    failure->text = written.role + " " + written.name + " and " + input.role +
                    " " + input.name + " are the same file";
    failure->exit_status = kExitFailure;
    return false;
  }
  return true;
}

void AddTsvOptions(CLI::App* command, const std::string& encoding_help,
                   TsvOptions* options) {
  command->add_option("--field", options->fields,
                      "OFFSET:LENGTH of the next TSV column (tsv only)");
  options->encoding_option =
      command->add_option("--encoding", options->encoding, encoding_help)
          ->check(CLI::IsMember({"utf-8", "cp932"}))
          ->capture_default_str();
}

bool ParseTsvOptions(bool tsv, const TsvOptions& options,
                     std::vector<Span>* fields, Failure* failure) {
  // Set ahead of the checks so that each early return below is a usage error; the success path
  // puts kExitFailure back, because the caller goes on using the same Failure for errors of other
  // kinds.
  failure->exit_status = kExitUsage;
  for (const std::string& text : options.fields) {
    Span span;
    if (!ParseSpan(text, false, &span, nullptr, &failure->text)) {
      failure->text = "--field: " + failure->text;
      return false;
    }
    fields->push_back(span);
  }
  // The encoding has a default, so its value cannot tell whether the user gave it; the option's
  // count can. With --format hex, an explicit "--encoding utf-8" is refused although it equals the
  // default.
  const bool encoding_given = options.encoding_option != nullptr &&
                              options.encoding_option->count() > 0;
  if (tsv && fields->empty()) {
    failure->text =
        "--format tsv needs the field layout (--field OFFSET:LENGTH ...)";
    return false;
  }
  if (!tsv && (!fields->empty() || encoding_given)) {
    // If both options were given, the message names --field.
    failure->text = std::string(fields->empty() ? "--encoding" : "--field") +
                    " applies to --format tsv only";
    return false;
  }
  failure->exit_status = kExitFailure;
  return true;
}

// AddTsvOptions admits just "utf-8" and "cp932", so the fallback stands for "utf-8".
Encoding ParseEncoding(const std::string& text) {
  return text == "cp932" ? Encoding::kCp932 : Encoding::kUtf8;
}

}  // namespace btrvutil
