// bench_btrvutil_export: what reading records through BTRCALL costs a
// program, as btrvutil's export and replay see it.
//
// - `btrvutil export` of N records (default 1,000,000) through our
//   libwbtrv32.so against `btrvutil dump --format fixed` of the same file,
//   both in the order of key 1 and to a file, by wall time: goal at most 1.5
//   (this is our library's get-next speed as a program sees it, and export's
//   output is flushed to the disk, dump's is not; bench_wbtrv32_files compares
//   the two by CPU time).
// - How often export flushes to the disk: counted in this process over
//   FaultEnv, for the same export: once the file and once its folder, never
//   per record.
// - The call recorder's cost per call: N get-next calls through the recorder
//   in front of our library against the same calls made directly: goal at
//   most 10 us more a call (one append of its line, never a flush: a flush
//   costs milliseconds).
// - `btrvutil replay` of the recorder's trace of those calls (reported).
// - `btrvutil show` of the same trace against its replay, by wall time: goal
//   at most 1 (show reads the trace at least as fast as replay does; each
//   run twice, the quicker kept); and
//   show's peak memory on that trace against on its first 1,000 calls: goal
//   at most 16 MiB more (show streams: its memory does not grow with the
//   trace).
//
//   bench_btrvutil_export [--records N]
//
// Works in a fresh directory under $TMPDIR and removes it afterwards.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "commands/command.h"
#include "system/env.h"
#include "system/fault_env.h"

namespace {

using btrv_bench::Lcg;
using btrv_bench::TimeRun;
using btrv_bench::TimeRunWithMemory;

namespace fs = std::filesystem;

constexpr double kGoal = 1.5;
constexpr int kRecordLength = 96;

// Records of the sample's shape: key 1 (0:6, duplicates) a sort code, key 0
// (6:8) a unique number, then text: a name and its reading in code page 932
// (山田商店, ﾔﾏﾀﾞｼｮｳﾃﾝ), which show converts.
void WriteRecords(const fs::path& path, long records) {
  std::ofstream out(path, std::ios::binary);
  Lcg lcg;
  char record[160];  // 96 bytes are used (up to 9,999,999 records)
  for (long i = 0; i < records; ++i) {
    std::snprintf(record, sizeof record, "%06uC%07ld%06u%-52s%-24s", lcg.Next() % 900000 + 10000, i + 1,
                  190001 + lcg.Next() % 3000, "\x8e\x52\x93\x63\x8f\xa4\x93\x58",
                  "\xd4\xcf\xc0\xde\xbc\xae\xb3\xc3\xdd");
    out.write(record, kRecordLength);
  }
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `calls` get-next calls in the order of key 1 on `file` (get first again
// after the last record), after an open; the seconds they took.
double ReadCalls(btrvutil::BtrcallFunction btrcall, const std::string& file, long calls) {
  unsigned char position[WBTRV32_POSITION_BLOCK_SIZE] = {};
  char data[kRecordLength];
  char key[255] = {};
  std::snprintf(key, sizeof key, "%s", file.c_str());
  int32_t length = 0;
  if (btrcall(WBTRV32_OP_OPEN, position, data, &length, key, sizeof key, 0) != 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  int op = WBTRV32_OP_READ_FIRST;
  for (long i = 0; i < calls; ++i) {
    length = sizeof data;
    const int status = btrcall(static_cast<uint16_t>(op), position, data, &length, key, sizeof key, 1);
    if (status != 0 && status != WBTRV32_STATUS_END_OF_FILE) return -1;
    op = status == 0 ? WBTRV32_OP_READ_NEXT : WBTRV32_OP_READ_FIRST;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  btrcall(WBTRV32_OP_CLOSE, position, data, &length, key, sizeof key, 0);
  return elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
  long records = 1000000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--records") == 0) {
      records = std::atol(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: %s [--records N]\n", argv[0]);
      return 2;
    }
  }
  if (records <= 0 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s [--records N] (N at least 1)\n", argv[0]);
    return 2;
  }
  const std::string btrvutil = BTRVUTIL_PATH;
  const std::string library = LIBRARY_PATH;

  std::string pattern = (fs::temp_directory_path() / "bench-btrvutil-export-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("bench_btrvutil_export: mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const std::string input = (dir / "records.fixed").string();
  const std::string file = (dir / "records.btr").string();
  const std::string exported = (dir / "export.fixed").string();
  const std::string dumped = (dir / "dump.fixed").string();
  const std::string trace = (dir / "calls.trace").string();
  WriteRecords(input, records);

  int exit_status = 1;
  do {
    if (TimeRun({btrvutil, "create", file, "--record-length", "96", "--key", "6:8", "0:6:dup"}) < 0 ||
        TimeRun({btrvutil, "load", file, input, "--format", "fixed"}) < 0) {
      break;
    }
    const double dump = TimeRun({btrvutil, "dump", file, "--key", "1", "--format", "fixed"}, dumped);
    const double ours = TimeRun({btrvutil, "export", file, exported, "--via", library, "--key", "1"});
    if (dump < 0 || ours < 0) break;
    if (ReadAll(exported) != ReadAll(dumped)) {
      std::fprintf(stderr, "bench_btrvutil_export: export and dump differ\n");
      break;
    }
    fs::remove(dumped);
    const double ratio = ours / dump;
    const double n = static_cast<double>(records);
    std::printf("btrvutil export, %ld records via libwbtrv32.so: %8.3f s  (%.2f us/record)\n", records, ours,
                ours * 1e6 / n);
    std::printf("btrvutil dump --format fixed, the same:        %8.3f s  (%.2f us/record)\n", dump, dump * 1e6 / n);
    std::printf("ratio %.2f (goal <= %.1f)  %s\n", ratio, kGoal, ratio <= kGoal ? "met" : "NOT MET");
    std::printf(
        "figure: btrvutil export of %ld records via BTRCALL, flushed, vs dump --format fixed (wall)"
        "|%.3f|%.3f|s|ratio<=%.1f\n",
        records, ours, dump, kGoal);

    // The same export over an Env that counts the flushes, replacing the
    // output the timed run wrote.
    btrvutil::FaultEnv counting(btrvutil::Env::Default());
    if (btrvutil::RunBtrvutil(&counting, {"btrvutil", "export", file, exported, "--via", library, "--key", "1"},
                              stderr) != 0) {
      break;
    }
    fs::remove(exported);
    const int flushes = counting.count(btrvutil::FaultEnv::Op::kSync) +
                        counting.count(btrvutil::FaultEnv::Op::kSyncFolder);
    std::printf("flushes to the disk in that export: %d of the file, %d of its folder\n",
                counting.count(btrvutil::FaultEnv::Op::kSync), counting.count(btrvutil::FaultEnv::Op::kSyncFolder));
    std::printf("figure: flushes to the disk per exported file (the file and its folder)|%d|2|flushes|diff<=0\n",
                flushes);

    // The recorder in front of the same library, in this process.
    std::string error;
    btrvutil::Env* env = btrvutil::Env::Default();
    std::unique_ptr<btrvutil::BtrcallLibrary> direct, recorder;
    setenv("WBTRV32_RECORD_TARGET", library.c_str(), 1);
    setenv("WBTRV32_RECORD_TO", trace.c_str(), 1);
    if (!env->LoadBtrcallLibrary(library, &direct, &error) ||
        !env->LoadBtrcallLibrary(RECORDER_PATH, &recorder, &error)) {
      std::fprintf(stderr, "bench_btrvutil_export: %s\n", error.c_str());
      break;
    }
    // The direct calls before and after the recorded ones, keeping the
    // quicker: on a shared machine one pass may be slowed by others. The
    // trace gets exactly one pass.
    const double before = ReadCalls(direct->btrcall(), file, records);
    const double recorded = ReadCalls(recorder->btrcall(), file, records);
    const double after = ReadCalls(direct->btrcall(), file, records);
    const double plain = std::min(before, after) < 0 ? -1 : std::min(before, after);
    if (plain < 0 || recorded < 0) {
      std::fprintf(stderr, "bench_btrvutil_export: a read failed\n");
      break;
    }
    std::printf("%ld get-next calls, direct:           %8.3f s  (%.2f us/call)\n", records, plain, plain * 1e6 / n);
    std::printf("the same through the call recorder:   %8.3f s  (%.2f us/call; the recorder adds %.2f us/call, "
                "ratio %.2f; trace %.0f bytes/call)\n",
                recorded, recorded * 1e6 / n, (recorded - plain) * 1e6 / n, recorded / plain,
                static_cast<double>(fs::file_size(trace)) / (n + 2));
    std::printf("figure: a get-next call through the call recorder vs made directly|%.3f|%.3f|us|diff<=10\n",
                recorded * 1e6 / n, plain * 1e6 / n);

    const std::string summary = (dir / "replay.out").string();
    double replay = TimeRun({btrvutil, "replay", trace, "--via", library}, summary);
    if (replay < 0) break;
    const std::string said = ReadAll(summary);
    std::printf("btrvutil replay of those %ld calls:   %8.3f s  (%.2f us/call): %s", records + 2, replay,
                replay * 1e6 / (n + 2), said.c_str());
    if (said.find(" 0 differences") == std::string::npos) break;

    // show of the same trace, to a file as replay's output; its peak memory
    // there and on the trace's first 1,000 calls.
    const std::string small = (dir / "small.trace").string();
    {
      std::ifstream in(trace, std::ios::binary);
      std::ofstream out(small, std::ios::binary);
      std::string line;
      for (int lines = 0; lines < 1002 && std::getline(in, line); ++lines) out << line << '\n';
    }
    // Each in turn twice, keeping the quicker of each: on a shared machine
    // one pass may be slowed by others.
    long show_memory = 0, small_memory = 0;
    const std::string shown = (dir / "show.out").string();
    const double show_first = TimeRunWithMemory({btrvutil, "show", trace}, shown, &show_memory);
    const double replay_again = TimeRun({btrvutil, "replay", trace, "--via", library});
    const double show_again = TimeRun({btrvutil, "show", trace}, shown);
    if (show_first < 0 || replay_again < 0 || show_again < 0 ||
        TimeRunWithMemory({btrvutil, "show", small}, "", &small_memory) < 0) {
      break;
    }
    const double show = std::min(show_first, show_again);
    replay = std::min(replay, replay_again);
    std::printf("btrvutil show of those %ld calls:     %8.3f s  (%.2f us/call; %.0f bytes of text/call)\n", records + 2,
                show, show * 1e6 / (n + 2), static_cast<double>(fs::file_size(shown)) / (n + 2));
    std::printf("figure: btrvutil show vs replay of a trace of %ld calls (wall)|%.3f|%.3f|s|ratio<=1\n", records + 2,
                show, replay);
    std::printf("figure: btrvutil show's peak memory on %ld calls vs on 1,000|%.1f|%.1f|MiB|diff<=16\n", records + 2,
                show_memory / 1024.0, small_memory / 1024.0);
    exit_status = 0;
  } while (false);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return exit_status;
}
