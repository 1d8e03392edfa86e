// btrvutil check: the thorough check of a data file.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/command.h"

namespace btrvutil {
namespace {

// Succeeds for a file that passes, with or without checksums; the two differ only in the line
// printed. The exit status is never set here, so a failed check ends with the default
// kExitFailure.
bool RunCheck(const std::string& name, Failure* failure) {
  std::string path;
  if (!Resolve(name, true, &path, failure)) return false;
  std::vector<std::string> problems;
  bool checksums = false;
  const wbtrv32::Status s = wbtrv32::CheckDataFile(path, &problems, &checksums);
  if (!s.ok()) {
    // The findings go to stdout one per line, while the summary in failure->text goes to the error
    // stream, so a redirected list holds only the findings.
    for (const std::string& problem : problems) {
      std::printf("%s\n", problem.c_str());
    }
    failure->text = name + ": " + Describe(s);
    return false;
  }
  if (!checksums) {
    // Sound as far as can be told: a damaged record would look the same.
    std::printf("%s: ok, but without checksums: damage to its records would "
                "not be found; a load into it (even of nothing) rewrites it "
                "with them\n",
                name.c_str());
    return true;
  }
  std::printf("%s: ok\n", name.c_str());
  return true;
}

}  // namespace

// The parser fills *file only after this function has returned, so the string is shared with the
// runner, which keeps it alive until the command runs.
CommandRunner AddCheckCommand(CLI::App& app, Env*) {
  auto file = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "check",
      "Check FILE thoroughly: SQLite's integrity check over the whole file, "
      "the schema, record lengths, stored key values, unique keys, each "
      "key's copies of the records and every checksum. Prints one line per "
      "problem found; a sound file without checksums (written before them) "
      "is ok, and said to be without them.");
  command->add_option("FILE", *file, "data file")->required();
  return [file](Failure* failure) { return RunCheck(*file, failure); };
}

}  // namespace btrvutil
