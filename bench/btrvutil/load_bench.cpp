// bench_btrvutil_load: `btrvutil load` of 1,000,000 TSV records against the
// sqlite3 shell's `.import` of the same file into a comparable table (the
// same four columns, then a unique index on key 0's column and an index on
// key 1's). Prints both times, the ratio and the goal (at most 1.2).
//
//   bench_btrvutil_load [--records N] [--btrvutil PATH] [--sqlite3 PATH]
//
// Works in a fresh directory under $TMPDIR and removes it afterwards.

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using btrv_bench::Lcg;
using btrv_bench::TimeRun;

namespace fs = std::filesystem;

constexpr double kGoal = 1.2;

// The sample's layout: sort code, customer number, since, TextA+TextB.
const char* const kFields[] = {"0:6", "6:8", "14:6", "20:52"};

struct Name {
  const char* kanji;  // up to 12 full-width characters
  int kanji_bytes;    // in code page 932
  const char* kana;   // half-width katakana
};

const Name kNames[] = {
    {"山田商店", 8, "ﾔﾏﾀﾞｼｮｳﾃﾝ"},       {"北斗精密工業所", 14, "ﾎｸﾄｾｲﾐﾂｺｳｷﾞｮｳｼｮ"},
    {"髙橋精機㈱", 10, "ﾀｶﾊｼｾｲｷ"},       {"はなまる食堂①号店", 18, "ﾊﾅﾏﾙｼｮｸﾄﾞｳ"},
    {"佐藤建設株式会社", 16, "ｻﾄｳｹﾝｾﾂ"}, {"鈴木青果", 8, "ｽｽﾞｷｾｲｶ"},
    {"田中歯科医院", 12, "ﾀﾅｶｼｶｲｲﾝ"},     {"渡辺印刷所", 10, "ﾜﾀﾅﾍﾞｲﾝｻﾂｼｮ"},
    {"伊藤ベーカリー", 14, "ｲﾄｳﾍﾞｰｶﾘｰ"}, {"中村法律事務所", 14, "ﾅｶﾑﾗﾎｳﾘﾂｼﾞﾑｼｮ"},
    {"カフェ・ド・ミモザ", 18, "ｶﾌｪ ﾄﾞ ﾐﾓｻﾞ"}, {"吉田酒店", 8, "ﾖｼﾀﾞｻｹﾃﾝ"},
};

void WriteInput(const fs::path& path, long records) {
  std::ofstream out(path, std::ios::binary);
  Lcg lcg;
  std::string line;
  char head[64];
  for (long i = 0; i < records; ++i) {
    const Name& name = kNames[lcg.Next() % (sizeof kNames / sizeof kNames[0])];
    std::snprintf(head, sizeof head, "%06u\tC%07ld\t%04u%02u\t",
                  lcg.Next() % 900000 + 10000, i + 1, 1960 + lcg.Next() % 60,
                  1 + lcg.Next() % 12);
    line = head;
    line += name.kanji;
    line.append(static_cast<std::size_t>(24 - name.kanji_bytes), ' ');
    line += name.kana;
    line += '\n';
    out << line;
  }
}

// The first line a command prints (paths here hold no shell metacharacters).
std::string FirstLine(const std::string& command) {
  std::string line;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    if (std::fgets(buf, sizeof buf, p) != nullptr) line = buf;
    pclose(p);
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::string DefaultBtrvutil(const char* argv0) {
  // Beside this program (build/bin/), else where the build put it.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path beside = (ec ? fs::path(argv0) : self).parent_path() / "btrvutil";
  if (fs::exists(beside)) return beside.string();
  return BTRVUTIL_PATH;
}

}  // namespace

int main(int argc, char** argv) {
  long records = 1000000;
  std::string btrvutil = DefaultBtrvutil(argv[0]);
  std::string sqlite3 = SQLITE3_PATH;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--records") == 0) {
      records = std::atol(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--btrvutil") == 0) {
      btrvutil = argv[i + 1];
    } else if (std::strcmp(argv[i], "--sqlite3") == 0) {
      sqlite3 = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--records N] [--btrvutil PATH] [--sqlite3 PATH]\n", argv[0]);
      return 2;
    }
  }
  if (records <= 0) {
    std::fprintf(stderr, "bench_btrvutil_load: --records must be at least 1\n");
    return 2;
  }

  std::string pattern = (fs::temp_directory_path() / "bench-btrvutil-load-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("bench_btrvutil_load: mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path input = dir / "records.tsv";
  const fs::path data_file = dir / "records.btr";
  const fs::path database = dir / "records.sqlite";
  WriteInput(input, records);

  int exit_status = 1;
  do {
    if (TimeRun({btrvutil, "create", data_file.string(), "--record-length", "96", "--key",
             "6:8", "0:6:dup"}) < 0) {
      break;
    }
    std::vector<std::string> load = {btrvutil, "load", data_file.string(), input.string(),
                                     "--format", "tsv", "--field"};
    for (const char* f : kFields) load.push_back(f);
    const double ours = TimeRun(load);
    if (ours < 0) break;

    // The peer: .import into the bare table, then the two indexes, in one
    // run of the shell (the quicker of the two ways; the other, with the
    // indexes in place before the import, is shown for reference).
    const std::string table =
        "CREATE TABLE records(code TEXT NOT NULL, number TEXT NOT NULL, "
        "since TEXT NOT NULL, text TEXT NOT NULL);";
    const std::string indexes =
        "CREATE UNIQUE INDEX records_number ON records(number);"
        "CREATE INDEX records_code ON records(code);";
    const std::string import = ".import " + input.string() + " records";
    if (TimeRun({sqlite3, database.string(), table}) < 0) break;
    const double theirs =
        TimeRun({sqlite3, "-cmd", ".mode tabs", database.string(), import, indexes});
    if (theirs < 0) break;
    fs::remove(database);
    if (TimeRun({sqlite3, database.string(), table + indexes}) < 0) break;
    const double indexed_first = TimeRun({sqlite3, "-cmd", ".mode tabs", database.string(), import});
    if (indexed_first < 0) break;

    // Both loaded every record.
    const std::string count = std::to_string(records);
    const std::string our_count =
        FirstLine(btrvutil + " stat " + data_file.string() + " | sed -n 's/^records  *//p'");
    const std::string their_count =
        FirstLine(sqlite3 + " " + database.string() + " 'SELECT count(*) FROM records'");
    if (our_count != count || their_count != count) {
      std::fprintf(stderr, "bench_btrvutil_load: loaded %s and %s records, not %s\n",
                   our_count.c_str(), their_count.c_str(), count.c_str());
      break;
    }

    const double ratio = ours / theirs;
    std::printf("btrvutil load, %ld TSV records:       %8.3f s  (%.2f us/record)\n",
                records, ours, ours * 1e6 / static_cast<double>(records));
    std::printf("sqlite3 .import, then the same keys:  %8.3f s  (%.2f us/record)\n",
                theirs, theirs * 1e6 / static_cast<double>(records));
    std::printf("ratio %.2f (goal <= %.1f)  %s\n", ratio, kGoal,
                ratio <= kGoal ? "met" : "NOT MET");
    std::printf("(for reference: sqlite3 .import into the table with its indexes: %.3f s, "
                "ratio %.2f)\n",
                indexed_first, ours / indexed_first);
    // The line scripts/bench collects.
    std::printf("figure: btrvutil load of %ld TSV records vs sqlite3 .import|%.3f|%.3f|s|"
                "ratio<=%.1f\n",
                records, ours, theirs, kGoal);
    exit_status = 0;
  } while (false);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return exit_status;
}
