// Figures for libwbtrv32 over one file of 1,000,000 records:
//   read-next through BTRCALL against the same query run on SQLite directly;
//   read-next at the end of a run of 200,000 equal keys against its start;
//   open of the 1,000,000-record file against a 1,000-record file;
//   memory after opening each.
// Prints Google Benchmark's table, then one "figure:" line per comparison
// for scripts/bench.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wbtrv32/bulk_loader.h"
#include "wbtrv32/data_file.h"
#include "wbtrv32/wbtrv32.h"

namespace {

constexpr int kLargeRecords = 1000000;
constexpr int kSmallRecords = 1000;
constexpr int kRunLength = 200000;  // records sharing the lowest key 1 value
constexpr uint32_t kRecordLength = 80;

// Key 0: bytes 0-7, the record number (unique). Key 1: bytes 8-15, a code;
// every fifth record has "AAAAAAAA", the lowest code, so key 1 order starts
// with a run of 200,000 equal keys scattered through the load order.
wbtrv32::FileSpec BenchSpec() { return {kRecordLength, {{0, 8, false}, {8, 8, true}}}; }

std::string BenchDir() {
  const char* dir = std::getenv("WBTRV32_BENCH_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wbtrv32-bench";
}

// Builds the file through the bulk loader unless a sound one is cached.
std::string BenchFile(int records) {
  const std::string dir = BenchDir();
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/records-" + std::to_string(records) + ".btr";
  std::unique_ptr<wbtrv32::DataFile> cached;
  if (wbtrv32::DataFile::Open(path, &cached).ok() && cached->layout() == BenchSpec() &&
      cached->record_count() == static_cast<uint64_t>(records)) {
    return path;
  }
  cached.reset();
  std::fprintf(stderr, "building %s\n", path.c_str());
  wbtrv32::Status s = wbtrv32::CreateDataFile(path, BenchSpec(), wbtrv32::IfExists::kOverwrite);
  std::unique_ptr<wbtrv32::BulkLoader> loader;
  if (s.ok()) s = wbtrv32::BulkLoader::Begin(path, &loader);
  std::string record(kRecordLength, ' ');
  uint32_t random = 12345;
  for (int i = 0; s.ok() && i < records; ++i) {
    random = random * 1103515245u + 12345u;
    char text[32];
    std::snprintf(text, sizeof text, "%08d", i);
    std::memcpy(&record[0], text, 8);
    if (i % 5 == 0 && i / 5 < kRunLength) {
      std::memcpy(&record[8], "AAAAAAAA", 8);
    } else {
      std::snprintf(text, sizeof text, "C%07u", (random >> 8) % 50000);
      std::memcpy(&record[8], text, 8);
    }
    for (uint32_t j = 20; j < kRecordLength; ++j) record[j] = static_cast<char>('a' + (random >> (j % 24)) % 26);
    s = loader->Add(record);
  }
  if (s.ok()) s = loader->Commit();
  if (!s.ok()) {
    std::fprintf(stderr, "cannot build %s: %s\n", path.c_str(), s.ToString().c_str());
    std::exit(1);
  }
  return path;
}

const std::string& LargeFile() {
  static const std::string path = BenchFile(kLargeRecords);
  return path;
}
const std::string& SmallFile() {
  static const std::string path = BenchFile(kSmallRecords);
  return path;
}

// A caller as the program is: 128-byte block, 280-byte data, 25-byte key.
struct Caller {
  unsigned char block[128] = {};
  char data[280] = {};
  int32_t data_length = 280;
  char key[25] = {};

  int16_t Call(uint16_t operation, uint8_t key_length, int8_t key_number) {
    return BTRCALL(operation, block, data, &data_length, key, key_length, key_number);
  }
  int16_t Open(const std::string& path) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    data_length = 280;
    return BTRCALL(WBTRV32_OP_OPEN, block, data, &data_length, name.data(), static_cast<uint8_t>(path.size()), 0);
  }
  int16_t First() {
    data_length = 280;
    return Call(WBTRV32_OP_READ_FIRST, 20, 1);
  }
  int16_t Next() { return Call(WBTRV32_OP_READ_NEXT, 20, 1); }
  int16_t Close() { return Call(WBTRV32_OP_CLOSE, 20, 0); }
};

void ReadNextThroughBtrcall(benchmark::State& state) {
  Caller c;
  if (c.Open(LargeFile()) != 0 || c.First() != 0) {
    state.SkipWithError("cannot open the large file");
    return;
  }
  for (auto _ : state) {
    if (c.Next() != 0) c.First();
    benchmark::DoNotOptimize(c.data);
  }
  c.Close();
}

// The same read with SQLite: the library's query, prepared once, stepping
// through the same positions and copying the record out.
void EntryFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* chunk = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
  const int64_t index = sqlite3_value_int64(argv[1]);
  if (chunk == nullptr || index < 0 || index >= sqlite3_value_bytes(argv[0]) / 4) return;
  const unsigned char* p = chunk + index * 4;
  sqlite3_result_int64(ctx, p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void ReadNextThroughSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_open_v2(LargeFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(db, "wbtrv32_entry", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, EntryFunction,
                                 nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(db,
                         "SELECT wbtrv32_entry(o.seqs, ?3), r.data FROM wbtrv32_order AS o "
                         "LEFT JOIN wbtrv32_records AS r ON r.seq = wbtrv32_entry(o.seqs, ?3) "
                         "WHERE o.key_number = ?1 AND o.chunk = ?2",
                         -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot open the large file with SQLite");
  }
  // The connection settings the library uses.
  sqlite3_exec(db, "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0; PRAGMA query_only=ON; PRAGMA locking_mode=EXCLUSIVE",
               nullptr, nullptr, nullptr);
  char data[280];
  int64_t index = 0;
  for (auto _ : state) {
    sqlite3_bind_int(stmt, 1, 1);
    sqlite3_bind_int64(stmt, 2, index / 256);
    sqlite3_bind_int64(stmt, 3, index % 256);
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
      std::memcpy(data, sqlite3_column_blob(stmt, 1), static_cast<size_t>(sqlite3_column_bytes(stmt, 1)));
      ++index;
    } else {
      index = 0;
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(data);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Read-next over the 20,000 records after `start` inside the run of equal keys.
void ReadNextInRun(benchmark::State& state, int start) {
  Caller c;
  if (c.Open(LargeFile()) != 0 || c.First() != 0) {
    state.SkipWithError("cannot open the large file");
    return;
  }
  for (int i = 1; i < start; ++i) c.Next();
  for (auto _ : state) {
    if (c.Next() != 0 || std::memcmp(c.data + 8, "AAAAAAAA", 8) != 0) state.SkipWithError("left the run");
  }
  c.Close();
}
void ReadNextAtRunStart(benchmark::State& state) { ReadNextInRun(state, 1); }
void ReadNextAtRunEnd(benchmark::State& state) { ReadNextInRun(state, kRunLength - 20000); }

void OpenClose(benchmark::State& state, const std::string& path) {
  Caller c;
  for (auto _ : state) {
    if (c.Open(path) != 0 || c.Close() != 0) state.SkipWithError("cannot open");
  }
}
void OpenLarge(benchmark::State& state) { OpenClose(state, LargeFile()); }
void OpenSmall(benchmark::State& state) { OpenClose(state, SmallFile()); }

long ResidentKib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Memory that an open file holds: resident set growth over opening 20
// blocks of the file and reading its first record on each.
long OpenedMemoryKib(const std::string& path) {
  std::vector<Caller> callers(20);
  const long before = ResidentKib();
  for (Caller& c : callers) {
    if (c.Open(path) != 0 || c.First() != 0) return -1;
  }
  const long grown = (ResidentKib() - before) / static_cast<long>(callers.size());
  for (Caller& c : callers) c.Close();
  return grown;
}

// Keeps each benchmark's time per iteration, in nanoseconds.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // CPU time: steadier than wall time on a machine shared with builds.
      std::string name = run.run_name.function_name;
      if (!run.aggregate_name.empty()) name += "_" + run.aggregate_name;
      if (!run.error_occurred) times[name] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

void PrintFigure(const char* name, double ours, double peer, const char* unit, const char* goal) {
  std::printf("figure: %s|%.3f|%.3f|%s|%s\n", name, ours, peer, unit, goal);
}

}  // namespace

BENCHMARK(ReadNextThroughBtrcall)->MinTime(1.0);
BENCHMARK(ReadNextThroughSqlite)->MinTime(1.0);
BENCHMARK(ReadNextAtRunStart)->Iterations(20000)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(ReadNextAtRunEnd)->Iterations(20000)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(OpenLarge)->MinTime(0.5);
BENCHMARK(OpenSmall)->MinTime(0.5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  LargeFile();
  SmallFile();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& t = collector.times;
  if (t.count("ReadNextThroughBtrcall") && t.count("ReadNextThroughSqlite")) {
    PrintFigure("wbtrv32 read-next: BTRCALL vs the same SQLite query", t["ReadNextThroughBtrcall"],
                t["ReadNextThroughSqlite"], "ns", "ratio<=1.3");
  }
  if (t.count("ReadNextAtRunEnd_median") && t.count("ReadNextAtRunStart_median")) {
    PrintFigure("wbtrv32 read-next in 200,000 equal keys: end vs start", t["ReadNextAtRunEnd_median"],
                t["ReadNextAtRunStart_median"], "ns", "ratio<=1.5");
  }
  if (t.count("OpenLarge") && t.count("OpenSmall")) {
    PrintFigure("wbtrv32 open+close: 1,000,000 vs 1,000 records", t["OpenLarge"] / 1000, t["OpenSmall"] / 1000, "us",
                "ratio<=2");
  }
  const long small = OpenedMemoryKib(SmallFile());
  const long large = OpenedMemoryKib(LargeFile());
  PrintFigure("wbtrv32 memory per open file: 1,000,000 vs 1,000 records", static_cast<double>(large),
              static_cast<double>(small), "KiB", "diff<=4096");
  benchmark::Shutdown();
  return 0;
}
