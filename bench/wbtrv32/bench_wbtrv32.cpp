// Figures for libwbtrv32 over one file of 1,000,000 records of 120 bytes
// (bench_records.h):
//   get-next through BTRCALL in the order of key 1 and of key 0, each against
//     a bare SQLite scan of the same records in one table in rowid order,
//     and, what the checksums cost a reader, the file vacuumed against the
//     same vacuumed in format 3, without checksums;
//   get-next at the end of a run of 200,000 equal keys against its start;
//   open of the 1,000,000-record file against a 1,000-record file;
//   memory after opening each.
// Prints Google Benchmark's table, then one "figure:" line per comparison
// for scripts/bench. bench_wbtrv32_files measures the layout's costs (load,
// size, a reader's peak memory) and btrvutil's dump and export.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_records.h"
#include "wbtrv32/wbtrv32.h"

namespace {

using wbtrv32_bench::BenchFile;
using wbtrv32_bench::kRunLength;

constexpr uint64_t kLargeRecords = 1000000;
constexpr uint64_t kSmallRecords = 1000;

const std::string& LargeFile() {
  static const std::string path = BenchFile(kLargeRecords);
  return path;
}
const std::string& VacuumedLargeFile(bool checksums) {
  static const std::string with = wbtrv32_bench::VacuumedBenchFile(kLargeRecords, true);
  static const std::string without = wbtrv32_bench::VacuumedBenchFile(kLargeRecords, false);
  return checksums ? with : without;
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
    data_length = 280;
    return BTRCALL(operation, block, data, &data_length, key, key_length, key_number);
  }
  int16_t Open(const std::string& path) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    data_length = 280;
    return BTRCALL(WBTRV32_OP_OPEN, block, data, &data_length, name.data(), static_cast<uint8_t>(path.size()), 0);
  }
  int16_t First(int8_t key_number) { return Call(WBTRV32_OP_READ_FIRST, 20, key_number); }
  int16_t Next(int8_t key_number) { return Call(WBTRV32_OP_READ_NEXT, 20, key_number); }
  int16_t Close() { return Call(WBTRV32_OP_CLOSE, 20, 0); }
};

// Get-next to the end of the file and round again (a get-first after the
// last record), through BTRCALL as the program calls it.
void GetNext(benchmark::State& state, const std::string& path, int8_t key_number) {
  Caller c;
  if (c.Open(path) != 0 || c.First(key_number) != 0) {
    state.SkipWithError("cannot open the large file");
    return;
  }
  for (auto _ : state) {
    if (c.Next(key_number) != 0 && c.First(key_number) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(c.data);
  }
  c.Close();
}
void GetNextKey1(benchmark::State& state) { GetNext(state, LargeFile(), 1); }
void GetNextKey0(benchmark::State& state) { GetNext(state, LargeFile(), 0); }
void GetNextKey1Vacuumed(benchmark::State& state) { GetNext(state, VacuumedLargeFile(true), 1); }
void GetNextKey0Vacuumed(benchmark::State& state) { GetNext(state, VacuumedLargeFile(true), 0); }
void GetNextKey1VacuumedFormat3(benchmark::State& state) { GetNext(state, VacuumedLargeFile(false), 1); }
void GetNextKey0VacuumedFormat3(benchmark::State& state) { GetNext(state, VacuumedLargeFile(false), 0); }

// The peer: the same records in one bare SQLite table, read in rowid order
// through the C API, each copied out as get-next copies it. Same page size
// and the reader's defensive settings.
void SqliteRowidScan(benchmark::State& state) {
  const std::string path = wbtrv32_bench::PeerDatabase(kLargeRecords, false);
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
      sqlite3_exec(db,
                   "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0; PRAGMA query_only=ON;"
                   " PRAGMA locking_mode=EXCLUSIVE",
                   nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(db, "SELECT rec FROM r", -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot open the peer database");
  }
  char data[280];
  for (auto _ : state) {
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      std::memcpy(data, sqlite3_column_blob(stmt, 0), static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    } else {
      sqlite3_reset(stmt);
    }
    benchmark::DoNotOptimize(data);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Get-next over the 20,000 records after `start` inside the run of equal keys.
// Both start and end are measured after the same 20,000 reads from the
// start, so that what a fresh handle pays once (SQLite's page cache filling
// up) counts for neither.
void GetNextInRun(benchmark::State& state, uint64_t start) {
  Caller c;
  if (c.Open(LargeFile()) != 0 || c.First(1) != 0) {
    state.SkipWithError("cannot open the large file");
    return;
  }
  for (int i = 0; i < 20000; ++i) c.Next(1);
  c.First(1);
  for (uint64_t i = 1; i < start; ++i) c.Next(1);
  for (auto _ : state) {
    if (c.Next(1) != 0 || std::memcmp(c.data + 8, "AAAAAAAAAAAA", 12) != 0) state.SkipWithError("left the run");
  }
  c.Close();
}
void GetNextAtRunStart(benchmark::State& state) { GetNextInRun(state, 1); }
void GetNextAtRunEnd(benchmark::State& state) { GetNextInRun(state, kRunLength - 20000); }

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
    if (c.Open(path) != 0 || c.First(1) != 0) return -1;
  }
  const long grown = (ResidentKib() - before) / static_cast<long>(callers.size());
  for (Caller& c : callers) c.Close();
  return grown;
}

// Whether a run ended in an error or a skip: Run::skipped since Google
// Benchmark 1.8 (Debian 13), Run::error_occurred before it (Debian 12).
template <typename R>
auto Skipped(const R& run, int) -> decltype(static_cast<bool>(run.skipped)) {
  return static_cast<bool>(run.skipped);
}
template <typename R>
bool Skipped(const R& run, long) {
  return run.error_occurred;
}

// Keeps each benchmark's time per iteration, in nanoseconds: the median of
// its runs, for a benchmark run in several rounds.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // CPU time: steadier than wall time on a machine shared with builds.
      std::string name = run.run_name.function_name;
      if (!run.aggregate_name.empty()) name += "_" + run.aggregate_name;
      if (!Skipped(run, 0)) runs_[name].push_back(run.GetAdjustedCPUTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> Times() const {
    std::map<std::string, double> times;
    for (auto [name, each] : runs_) {
      std::sort(each.begin(), each.end());
      const size_t middle = each.size() / 2;
      times[name] = each.size() % 2 == 1 ? each[middle] : (each[middle - 1] + each[middle]) / 2;
    }
    return times;
  }

 private:
  std::map<std::string, std::vector<double>> runs_;
};

void PrintFigure(const char* name, double ours, double peer, const char* unit, const char* goal) {
  std::printf("figure: %s|%.3f|%.3f|%s|%s\n", name, ours, peer, unit, goal);
}

// Keeps the process on one processor of those it may use. A reader moved
// between processors mid-run measured up to half as fast again on a shared
// virtual machine, run to run; kept on one, its figures agree within a few
// per cent, so that two of them can be compared.
void StayOnOneProcessor() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) std::printf("kept on processor %d\n", cpu);
    return;
  }
}

}  // namespace

BENCHMARK(GetNextAtRunStart)->Iterations(20000)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(GetNextAtRunEnd)->Iterations(20000)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(OpenLarge)->MinTime(0.5);
BENCHMARK(OpenSmall)->MinTime(0.5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  StayOnOneProcessor();
  LargeFile();
  VacuumedLargeFile(true);
  SmallFile();
  wbtrv32_bench::PeerDatabase(kLargeRecords, false);
  // The scans that are compared take turns, round after round, so that
  // the machine's drift over a run (a virtual machine's processor speed
  // moved by a third within minutes here) falls on each alike; each one's
  // figure is the median of its rounds. After the benchmarks above.
  const std::pair<const char*, void (*)(benchmark::State&)> scans[] = {
      {"GetNextKey1", GetNextKey1},
      {"GetNextKey1Vacuumed", GetNextKey1Vacuumed},
      {"GetNextKey1VacuumedFormat3", GetNextKey1VacuumedFormat3},
      {"GetNextKey0", GetNextKey0},
      {"GetNextKey0Vacuumed", GetNextKey0Vacuumed},
      {"GetNextKey0VacuumedFormat3", GetNextKey0VacuumedFormat3},
      {"SqliteRowidScan", SqliteRowidScan},
  };
  for (int round = 0; round < 5; ++round) {
    for (const auto& [name, scan] : scans) benchmark::RegisterBenchmark(name, scan)->MinTime(0.4);
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const std::map<std::string, double> t = collector.Times();
  // One figure a pair of benchmarks that both ran (a filter may leave
  // either out), their times divided by `scale`.
  struct Pair {
    const char* name;
    const char* ours;
    const char* peer;
    const char* unit;
    const char* goal;
    double scale;
  };
  const Pair pairs[] = {
      {"wbtrv32 get-next, key 1 order, vs a bare SQLite rowid scan", "GetNextKey1", "SqliteRowidScan", "ns",
       "ratio<=2", 1},
      {"wbtrv32 get-next, key 0 order, vs a bare SQLite rowid scan", "GetNextKey0", "SqliteRowidScan", "ns",
       "ratio<=2", 1},
      {"wbtrv32 get-next, key 1 order, checksums vs none (format 3)", "GetNextKey1Vacuumed",
       "GetNextKey1VacuumedFormat3", "ns", "ratio<=1.15", 1},
      {"wbtrv32 get-next, key 0 order, checksums vs none (format 3)", "GetNextKey0Vacuumed",
       "GetNextKey0VacuumedFormat3", "ns", "ratio<=1.15", 1},
      {"wbtrv32 get-next in 200,000 equal keys: end vs start", "GetNextAtRunEnd_median", "GetNextAtRunStart_median",
       "ns", "ratio<=1.2", 1},
      {"wbtrv32 open+close: 1,000,000 vs 1,000 records", "OpenLarge", "OpenSmall", "us", "ratio<=2", 1000},
  };
  for (const Pair& p : pairs) {
    if (t.count(p.ours) && t.count(p.peer)) {
      PrintFigure(p.name, t.at(p.ours) / p.scale, t.at(p.peer) / p.scale, p.unit, p.goal);
    }
  }
  const long small = OpenedMemoryKib(SmallFile());
  const long large = OpenedMemoryKib(LargeFile());
  PrintFigure("wbtrv32 memory per open file: 1,000,000 vs 1,000 records", static_cast<double>(large),
              static_cast<double>(small), "KiB", "diff<=4096");
  benchmark::Shutdown();
  return 0;
}
