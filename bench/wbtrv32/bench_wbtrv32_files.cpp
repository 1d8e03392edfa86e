// bench_wbtrv32_files: what the data file's layout costs and gives, on N
// records of 120 bytes (bench_records.h; default N = 1,000,000), each as a
// ratio to a peer measured in the same run:
//
// - load: the bulk loader (create, add N records, commit) against the
//   format-1 layout of the same records written with SQLite as format 1's
//   loader wrote it (the records, then each key's order as chunks of record
//   numbers; one transaction, no journal, one sync);
// - file size: the data file against that format-1 file;
// - the peak memory (VmHWM) of a fresh process that reads the file through in
//   key 1's order through BTRCALL, against the same for 1,000 records;
// - `btrvutil dump --format fixed --key 1` against the sqlite3 shell writing
//   the same bytes from a bare table holding the records in that order
//   (`SELECT rec FROM r ORDER BY rowid`);
// - `btrvutil export --key 1` through libwbtrv32.so against that dump.
//
//   bench_wbtrv32_files [--records N]
//   bench_wbtrv32_files --read-through FILE KEY   (the peak-memory child)
//
// Child processes are timed by their CPU time (user + system: steadier than
// wall time on a shared machine), the load by wall time; each is the best of
// two runs. Works in a fresh directory under $TMPDIR, removed afterwards.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_records.h"
#include "wbtrv32/wbtrv32.h"

namespace {

namespace fs = std::filesystem;
using wbtrv32_bench::kRecordLength;

struct Times {
  double wall = -1;  // seconds
  double cpu = -1;   // user + system seconds
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs args (args[0] a path) with stdout to `out`; its times, or negative
// ones if it could not run or did not exit 0.
Times RunChild(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || fd < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {};
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench: %s %s failed\n", args[0].c_str(), args.size() > 1 ? args[1].c_str() : "");
    return {};
  }
  return {wall.count(), Seconds(usage.ru_utime) + Seconds(usage.ru_stime)};
}

// The better of two runs (by CPU time), or negative times if either failed.
template <typename Run>
Times BestOfTwo(const Run& run) {
  const Times a = run();
  const Times b = run();
  if (a.cpu < 0 || b.cpu < 0) return {};
  return a.cpu <= b.cpu ? a : b;
}

// Wall and CPU time of `work` in this process.
template <typename Work>
Times TimeHere(const Work& work) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  if (!work()) return {};
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  getrusage(RUSAGE_SELF, &after);
  return {wall.count(),
          Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_stime)};
}

bool Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  std::fprintf(stderr, "bench: %s: %s\n", sql.c_str(), sqlite3_errmsg(db));
  return false;
}

// The first 8 bytes of a key, big-endian, so that integer order is byte order.
uint64_t Prefix(const char* key, size_t length) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value = value << 8 | (i < length ? static_cast<unsigned char>(key[i]) : 0u);
  return value;
}

// Writes the records in format 1's layout, as format 1's loader did: a new
// file beside the target without journal or syncs, the records inserted as
// they come, each key sorted in memory and written as chunks of 256 record
// numbers, then one commit, one sync and a rename.
bool WriteFormat1(const std::string& path, uint64_t records) {
  const std::string temp = path + ".tmp";
  std::remove(temp.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(temp.c_str(), &db) != SQLITE_OK) return false;
  const wbtrv32::FileSpec spec = wbtrv32_bench::BenchSpec();
  bool ok = Exec(db,
                 "PRAGMA page_size=8192; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 " PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-262144; BEGIN;"
                 " PRAGMA application_id=1464029235; PRAGMA user_version=1;"
                 " CREATE TABLE wbtrv32_file(record_length INTEGER NOT NULL, record_count INTEGER NOT NULL);"
                 " CREATE TABLE wbtrv32_keys(key_number INTEGER PRIMARY KEY, offset INTEGER NOT NULL,"
                 " length INTEGER NOT NULL, duplicates INTEGER NOT NULL);"
                 " CREATE TABLE wbtrv32_order(key_number INTEGER NOT NULL, chunk INTEGER NOT NULL,"
                 " seqs BLOB NOT NULL, PRIMARY KEY(key_number, chunk)) WITHOUT ROWID;"
                 " CREATE TABLE wbtrv32_records(seq INTEGER PRIMARY KEY, data BLOB NOT NULL);"
                 " INSERT INTO wbtrv32_keys VALUES(0, 0, 8, 0), (1, 8, 12, 1)");
  sqlite3_stmt* insert = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(db, "INSERT INTO wbtrv32_records(seq, data) VALUES(?, ?)", -1, &insert, nullptr) == SQLITE_OK;
  std::vector<std::string> keys(spec.keys.size());
  wbtrv32_bench::RecordSource source;
  char record[kRecordLength];
  for (uint64_t seq = 1; ok && seq <= records; ++seq) {
    source.Next(record);
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(seq));
    sqlite3_bind_blob(insert, 2, record, kRecordLength, SQLITE_STATIC);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    for (size_t k = 0; k < keys.size(); ++k) keys[k].append(record + spec.keys[k].offset, spec.keys[k].length);
  }
  sqlite3_finalize(insert);
  sqlite3_stmt* chunk_insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO wbtrv32_order(key_number, chunk, seqs) VALUES(?, ?, ?)", -1,
                                &chunk_insert, nullptr) == SQLITE_OK;
  for (size_t k = 0; ok && k < keys.size(); ++k) {
    struct Entry {
      uint64_t prefix;
      uint32_t seq;
    };
    const size_t length = spec.keys[k].length;
    auto key_of = [&](uint32_t seq) { return keys[k].data() + (seq - 1) * length; };
    std::vector<Entry> order(records);
    for (uint32_t seq = 1; seq <= records; ++seq) order[seq - 1] = Entry{Prefix(key_of(seq), length), seq};
    std::sort(order.begin(), order.end(), [&](const Entry& a, const Entry& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const int c = length <= 8 ? 0 : std::memcmp(key_of(a.seq) + 8, key_of(b.seq) + 8, length - 8);
      return c != 0 ? c < 0 : a.seq < b.seq;
    });
    std::string chunk;
    for (size_t start = 0; ok && start < order.size(); start += 256) {
      chunk.clear();
      for (size_t i = start; i < order.size() && i < start + 256; ++i) {
        const uint32_t seq = order[i].seq;
        const char bytes[4] = {static_cast<char>(seq), static_cast<char>(seq >> 8), static_cast<char>(seq >> 16),
                               static_cast<char>(seq >> 24)};
        chunk.append(bytes, 4);
      }
      sqlite3_bind_int64(chunk_insert, 1, static_cast<sqlite3_int64>(k));
      sqlite3_bind_int64(chunk_insert, 2, static_cast<sqlite3_int64>(start / 256));
      sqlite3_bind_blob(chunk_insert, 3, chunk.data(), static_cast<int>(chunk.size()), SQLITE_STATIC);
      ok = sqlite3_step(chunk_insert) == SQLITE_DONE;
      sqlite3_reset(chunk_insert);
    }
    keys[k] = std::string();
  }
  sqlite3_finalize(chunk_insert);
  ok = ok && Exec(db, "INSERT INTO wbtrv32_file VALUES(" + std::to_string(kRecordLength) + ", " +
                          std::to_string(records) + "); COMMIT");
  ok = sqlite3_close(db) == SQLITE_OK && ok;
  const int fd = open(temp.c_str(), O_RDWR);
  ok = ok && fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

long StatusKib(const char* name) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(name) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// --read-through FILE KEY: opens FILE through BTRCALL, reads it through in
// KEY's order and prints the records read and this process's peak resident
// set (VmHWM, KiB).
int ReadThrough(const char* path, int8_t key_number) {
  unsigned char block[128] = {};
  char data[280];
  char key[255] = {};
  std::snprintf(key, sizeof key, "%s", path);
  int32_t length = sizeof data;
  if (BTRCALL(WBTRV32_OP_OPEN, block, data, &length, key, sizeof key, 0) != 0) return 1;
  unsigned long long records = 0;
  for (uint16_t op = WBTRV32_OP_READ_FIRST;; op = WBTRV32_OP_READ_NEXT) {
    length = sizeof data;
    if (BTRCALL(op, block, data, &length, key, 20, key_number) != 0) break;
    ++records;
  }
  BTRCALL(WBTRV32_OP_CLOSE, block, data, &length, key, 20, 0);
  std::printf("%llu %ld\n", records, StatusKib("VmHWM"));
  return 0;
}

// The peak resident set of this program run again with --read-through.
long ReaderPeakKib(const std::string& self, const std::string& path, uint64_t records, const fs::path& dir) {
  const std::string out = (dir / "peak.txt").string();
  if (RunChild({self, "--read-through", path, "1"}, out).cpu < 0) return -1;
  std::ifstream in(out);
  unsigned long long read = 0;
  long peak = -1;
  in >> read >> peak;
  return read == records ? peak : -1;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void PrintFigure(const std::string& name, double ours, double peer, const char* unit, const char* goal) {
  std::printf("figure: %s|%.3f|%.3f|%s|%s\n", name.c_str(), ours, peer, unit, goal);
}

std::string Count(uint64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--read-through") == 0) {
    return ReadThrough(argv[2], static_cast<int8_t>(std::atoi(argv[3])));
  }
  uint64_t records = 1000000;
  if (argc == 3 && std::strcmp(argv[1], "--records") == 0) {
    records = std::strtoull(argv[2], nullptr, 10);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--records N]\n", argv[0]);
    return 2;
  }
  if (records < 1000 || records > 50000000) {
    std::fprintf(stderr, "bench_wbtrv32_files: --records wants 1000 to 50000000\n");
    return 2;
  }
  std::error_code ec;
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  const std::string btrvutil = BTRVUTIL_PATH;
  const std::string library = LIBRARY_PATH;
  const std::string sqlite3_shell = SQLITE3_PATH;
  std::string pattern = (fs::temp_directory_path() / "bench-wbtrv32-files-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("bench_wbtrv32_files: mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const std::string ours = (dir / "records.btr").string();
  const std::string format1 = (dir / "records-format1.btr").string();
  const std::string small = (dir / "small.btr").string();
  const std::string n = Count(records);

  int exit_status = 1;
  do {
    // Load, ours and format 1's alternately, the better of two each.
    std::string error;
    Times load[2], load1[2];
    for (int i = 0; i < 2; ++i) {
      load[i] = TimeHere([&] { return wbtrv32_bench::BuildDataFile(ours, records, &error); });
      load1[i] = TimeHere([&] { return WriteFormat1(format1, records); });
    }
    if (load[0].wall < 0 || load[1].wall < 0 || load1[0].wall < 0 || load1[1].wall < 0) {
      std::fprintf(stderr, "bench_wbtrv32_files: a load failed: %s\n", error.c_str());
      break;
    }
    const double our_load = std::min(load[0].wall, load[1].wall);
    const double format1_load = std::min(load1[0].wall, load1[1].wall);
    const double our_size = static_cast<double>(fs::file_size(ours));
    const double format1_size = static_cast<double>(fs::file_size(format1));
    std::printf("load %s records: %.3f s (cpu %.3f s); format 1's layout: %.3f s (cpu %.3f s)\n", n.c_str(), our_load,
                std::min(load[0].cpu, load[1].cpu), format1_load, std::min(load1[0].cpu, load1[1].cpu));
    std::printf("file size: %.1f MiB; format 1's layout: %.1f MiB\n", our_size / 1048576, format1_size / 1048576);
    PrintFigure("wbtrv32 load of " + n + " records vs format 1's layout", our_load, format1_load, "s", "ratio<=1.5");
    PrintFigure("wbtrv32 file size, " + n + " records, vs format 1's layout", our_size / 1048576,
                format1_size / 1048576, "MiB", "ratio<=2");
    fs::remove(format1);

    // The reader's peak memory against a small file's.
    if (!wbtrv32_bench::BuildDataFile(small, 1000, &error)) {
      std::fprintf(stderr, "bench_wbtrv32_files: %s\n", error.c_str());
      break;
    }
    const long peak = ReaderPeakKib(self, ours, records, dir);
    const long small_peak = ReaderPeakKib(self, small, 1000, dir);
    if (peak < 0 || small_peak < 0) break;
    std::printf("peak memory of a process reading in key 1's order: %ld KiB for %s records, %ld KiB for 1,000\n", peak,
                n.c_str(), small_peak);
    PrintFigure("wbtrv32 reader's peak memory (VmHWM): " + n + " vs 1,000 records", static_cast<double>(peak),
                static_cast<double>(small_peak), "KiB", "diff<=4096");

    // dump against the sqlite3 shell, export against dump.
    const std::string peer = wbtrv32_bench::PeerDatabase(records, true);
    const std::string dumped = (dir / "dump.fixed").string();
    const std::string shell = (dir / "shell.fixed").string();
    const std::string exported = (dir / "export.fixed").string();
    const Times dump = BestOfTwo([&] {
      return RunChild({btrvutil, "dump", ours, "--key", "1", "--format", "fixed"}, dumped);
    });
    const Times sqlite = BestOfTwo([&] {
      return RunChild({sqlite3_shell, "-batch", "-list", "-separator", "", "-newline", "", peer,
                       "SELECT rec FROM r ORDER BY rowid"},
                      shell);
    });
    const Times exp = BestOfTwo([&] {
      return RunChild({btrvutil, "export", ours, exported, "--via", library, "--key", "1", "--format", "fixed"});
    });
    if (dump.cpu < 0 || sqlite.cpu < 0 || exp.cpu < 0) break;
    const std::string bytes = ReadAll(dumped);
    if (bytes.size() != records * kRecordLength || ReadAll(shell) != bytes || ReadAll(exported) != bytes) {
      std::fprintf(stderr, "bench_wbtrv32_files: dump, the sqlite3 shell and export wrote different bytes\n");
      break;
    }
    std::printf("btrvutil dump --format fixed --key 1: cpu %.3f s (wall %.3f s)\n", dump.cpu, dump.wall);
    std::printf("sqlite3 shell, the same bytes:        cpu %.3f s (wall %.3f s)\n", sqlite.cpu, sqlite.wall);
    std::printf("btrvutil export --key 1 via BTRCALL:  cpu %.3f s (wall %.3f s)\n", exp.cpu, exp.wall);
    PrintFigure("btrvutil dump --format fixed of " + n + " records vs the sqlite3 shell (cpu)", dump.cpu, sqlite.cpu, "s",
                "ratio<=1.5");
    PrintFigure("btrvutil export of " + n + " records via BTRCALL vs dump --format fixed (cpu)", exp.cpu, dump.cpu, "s",
                "ratio<=1.2");
    exit_status = 0;
  } while (false);

  fs::remove_all(dir, ec);
  return exit_status;
}
