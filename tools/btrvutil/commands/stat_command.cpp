// btrvutil stat: a data file's format, record length, keys and record count.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "commands/command.h"
#include "wbtrv32/file_layout.h"

namespace btrvutil {
namespace {

// Prints a data file's properties on stdout, one to a line, taken from the opened DataFile and its
// layout. A failed open returns before anything is printed. AddStatCommand binds the file name to
// CLI11 and shares it with the runner it returns, which must be called only after parsing.
bool RunStat(const std::string& name, Failure* failure) {
  std::unique_ptr<wbtrv32::DataFile> file;
  if (!OpenForReading(name, &file, failure)) return false;
  const wbtrv32::FileSpec& layout = file->layout();
  std::printf("file           %s\n", file->path().c_str());
  if (file->has_checksums()) {
    std::printf("format         %u, with checksums\n", file->format_version());
  } else {
    std::printf("format         %u, without checksums (a load into the file "
                "rewrites it with them)\n",
                file->format_version());
  }
  std::printf("record length  %u\n", layout.record_length);
  for (std::size_t i = 0; i < layout.keys.size(); ++i) {
    const wbtrv32::KeySpec& key = layout.keys[i];
    // Keys are numbered from 0. The number is padded to two places, so that the values start in
    // column 16, as on the other lines, up to key 99.
    std::printf("key %-2zu         offset %u, length %u, %s\n", i, key.offset,
                key.length, key.duplicates ? "duplicates allowed" : "unique");
  }
  std::printf("records        %llu\n",
              static_cast<unsigned long long>(file->record_count()));
  return true;
}

}  // namespace

// Env stays unnamed because nothing here uses it: RunStat opens the file by its name alone.
CommandRunner AddStatCommand(CLI::App& app, Env*) {
  auto file = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "stat",
      "Show FILE's format (and whether it holds checksums), record length, "
      "keys and record count.");
  command->add_option("FILE", *file, "data file")->required();
  return [file](Failure* failure) { return RunStat(*file, failure); };
}

}  // namespace btrvutil
