// The btrvutil program as a user runs it: real files in a fresh temporary
// directory, the built binary run as a child process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kSampleFields = {"0:6", "6:8", "14:6", "20:52"};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Result {
  int exit_status = -1;
  std::string out;
  std::string err;
};

class BtrvutilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "btrvutil-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "work");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program (or another one, when args[0] is a path) in dir_/work
  // with extra environment variables; its stdout goes to stdout_path when
  // one is given (then Result::out stays empty). `in_child` runs in the
  // child before the program (to take another user's identity).
  Result Run(std::vector<std::string> args,
             const std::map<std::string, std::string>& env = {},
             const std::string& stdout_path = "",
             const std::function<void()>& in_child = {}) {
    if (args.empty() || args[0].find('/') == std::string::npos) {
      args.insert(args.begin(), BTRVUTIL_PATH);
    }
    const fs::path out = stdout_path.empty() ? dir_ / "stdout" : fs::path(stdout_path);
    const fs::path err = dir_ / "stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir((dir_ / "work").c_str()) != 0) _exit(126);
      if (!std::freopen("/dev/null", "r", stdin) ||
          !std::freopen(out.c_str(), "w", stdout) ||
          !std::freopen(err.c_str(), "w", stderr)) {
        _exit(126);
      }
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      // Kept across exec, as a parent that ignores SIGCHLD leaves it.
      if (ignore_child_signal_) std::signal(SIGCHLD, SIG_IGN);
      if (in_child) in_child();
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    Result result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      result.exit_status = WEXITSTATUS(status);
    }
    if (stdout_path.empty()) result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
  }

  // create with the sample's record length and keys.
  Result CreateSampleShaped(const std::string& file, bool force = false) {
    std::vector<std::string> args = {"create", file, "--record-length", "96",
                                     "--key", "6:8", "0:6:dup"};
    if (force) args.push_back("--force");
    return Run(args);
  }

  Result LoadTsv(const std::string& file, const std::string& input,
                 const std::string& encoding = "utf-8") {
    std::vector<std::string> args = {"load", file, input, "--format", "tsv",
                                     "--encoding", encoding, "--field"};
    args.insert(args.end(), kSampleFields.begin(), kSampleFields.end());
    return Run(args);
  }

  Result DumpTsv(const std::string& file, const std::string& key,
                 const std::string& encoding = "utf-8") {
    std::vector<std::string> args = {"dump", file, "--key", key, "--format", "tsv",
                                     "--encoding", encoding, "--field"};
    args.insert(args.end(), kSampleFields.begin(), kSampleFields.end());
    return Run(args);
  }

  // The program started in dir_/work while the test goes on: stdin from
  // `stdin_fd` (else /dev/null), stdout to /dev/null, stderr to a pipe
  // whose reading end is *err. Wait for it with WaitForExit.
  pid_t Spawn(std::vector<std::string> args, int stdin_fd, int* err,
              const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), BTRVUTIL_PATH);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
      const int out = open("/dev/null", O_WRONLY);
      if (chdir((dir_ / "work").c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
          dup2(pipe_fds[1], 2) < 0) {
        _exit(126);
      }
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    *err = pipe_fds[0];
    return pid;
  }

  // The files in dir_/work, to see that nothing is left behind.
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "work")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Path(const std::string& name) const { return (dir_ / "work" / name).string(); }

  // A copy of `source` in dir_, which another user can reach wherever the
  // build tree lies (a checkout under /root is closed to them); its path.
  std::string ReachableCopy(const std::string& source) const {
    const fs::path copy = dir_ / fs::path(source).filename();
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    return copy.string();
  }

  fs::path dir_;
  bool ignore_child_signal_ = false;  // Run starts the program with SIGCHLD ignored
};

// The names in `dir`, sorted.
std::vector<std::string> ListDirNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What `fd` gives until its end or a line feed (included), then closes it
// when at its end.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1) {
    line.push_back(c);
    if (c == '\n') return line;
  }
  close(fd);
  return line;
}

// What `fd` gives until its end; closes it.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// The exit status of `pid`, or -1 if it has not ended after ten seconds
// (then it is killed): a process that an interrupt should have ended must
// not hang the suite. Not a measure of speed.
int WaitForExit(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(10 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Waits until `path` exists (the process that makes it is under way).
void AwaitFile(const fs::path& path) {
  for (int i = 0; i < 1000 && !fs::exists(path); ++i) usleep(10 * 1000);
  ASSERT_TRUE(fs::exists(path)) << path;
}

// Waits until a name in `dir` starts with `prefix`.
void AwaitFileStarting(const fs::path& dir, const std::string& prefix) {
  for (int i = 0; i < 1000; ++i) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) return;
    }
    usleep(10 * 1000);
  }
  FAIL() << "no " << prefix << "* in " << dir;
}

// Runs the rest of the child as the unprivileged user "nobody".
void AsNobody() {
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
}

// A command that fails: its arguments, its exit status and the start of its
// one line on stderr.
struct FailureCase {
  std::vector<std::string> args;
  int exit_status;
  std::string err;
};

// One line on stderr.
void ExpectOneLine(const Result& r, const std::string& label) {
  ASSERT_FALSE(r.err.empty()) << label;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << label << ": " << r.err;
}

TEST_F(BtrvutilTest, TsvLoadThenTsvDumpGivesTheInputBack) {
  const std::string source = ReadFile(SAMPLE_DIR "/customers.tsv");
  ASSERT_FALSE(source.empty());
  const std::string file = Path("customers.btr");
  ASSERT_EQ(CreateSampleShaped(file).exit_status, 0);
  Result r = LoadTsv(file, SAMPLE_DIR "/customers.tsv");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, file + ": 50 records loaded\n");

  // The sample is in the order of key 0 (customer number).
  r = DumpTsv(file, "0");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, source);

  // Key 1 (sort code) gives the same lines in another order.
  r = DumpTsv(file, "1");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out, source);
  EXPECT_EQ(r.out.size(), source.size());

  // The same records as code page 932 text load back to the same bytes.
  r = DumpTsv(file, "0", "cp932");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  WriteFile(dir_ / "customers.cp932.tsv", r.out);
  const std::string copy = Path("copy.btr");
  ASSERT_EQ(CreateSampleShaped(copy).exit_status, 0);
  ASSERT_EQ(LoadTsv(copy, (dir_ / "customers.cp932.tsv").string(), "cp932").exit_status, 0);
  const Result original = Run({"dump", file, "--format", "fixed"});
  const Result copied = Run({"dump", copy, "--format", "fixed"});
  EXPECT_EQ(original.out.size(), 50u * 96u);
  EXPECT_EQ(original.out, copied.out);
}

TEST_F(BtrvutilTest, FixedLoadThenFixedDumpGivesTheSameBytes) {
  // Records of every byte value, in key 0 order; key 1 has duplicates.
  std::string input;
  for (int i = 0; i < 300; ++i) {
    char key0[9];
    std::snprintf(key0, sizeof key0, "%08d", i);
    std::string record(96, '\0');
    record.replace(0, 6, std::string(6, static_cast<char>('a' + i % 3)));
    record.replace(6, 8, key0);
    for (int b = 14; b < 96; ++b) record[b] = static_cast<char>((i * 7 + b) & 0xFF);
    input += record;
  }
  WriteFile(dir_ / "records.bin", input);
  const std::string file = Path("records.btr");
  // --key given once per key: the same as one --key with two values.
  ASSERT_EQ(Run({"create", file, "--key", "6:8", "--record-length", "96", "--key", "0:6:dup"})
                .exit_status,
            0);
  Result r = Run({"load", file, (dir_ / "records.bin").string(), "--format", "fixed"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  r = Run({"dump", file, "--format", "fixed"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, input);

  r = Run({"stat", file});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("record length  96\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("key 0          offset 6, length 8, unique\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("key 1          offset 0, length 6, duplicates allowed\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("records        300\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("format         7, with checksums\n"), std::string::npos) << r.out;
  EXPECT_EQ(Run({"check", file}).exit_status, 0);
}

// A file written before the checksums reads and checks as sound, and both
// stat and check say it has none; a load into it adds them. In a file with
// checksums, one flipped bit of a record is named by check and stops dump.
TEST_F(BtrvutilTest, StatAndCheckTellWhetherAFileHasChecksums) {
  const std::string old = Path("old.btr");
  WriteFile(old, ReadFile(WBTRV32_TEST_DATA_DIR "/format3-600.btr"));
  Result r = Run({"stat", old});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("format         3, without checksums (a load into the file rewrites it with them)\n"),
            std::string::npos)
      << r.out;
  r = Run({"check", old});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, old + ": ok, but without checksums: damage to its records would not be found; a load into it "
                         "(even of nothing) rewrites it with them\n");
  ASSERT_EQ(Run({"load", old, "/dev/null", "--format", "fixed"}).exit_status, 0);
  EXPECT_NE(Run({"stat", old}).out.find("format         7, with checksums\n"), std::string::npos);
  EXPECT_EQ(Run({"check", old}).out, old + ": ok\n");

  // Key 0 in load order, so that each record is stored once: record 3's
  // text is found in the file's bytes and one bit of it flipped.
  std::string input;
  for (int i = 1; i <= 10; ++i) {
    std::string record = (i < 10 ? "0000" : "000") + std::to_string(i) + " text of record " + std::to_string(i);
    record.resize(40, ' ');
    input += record;
  }
  WriteFile(dir_ / "records.fixed", input);
  const std::string file = Path("flipped.btr");
  ASSERT_EQ(Run({"create", file, "--record-length", "40", "--key", "0:5"}).exit_status, 0);
  ASSERT_EQ(Run({"load", file, (dir_ / "records.fixed").string(), "--format", "fixed"}).exit_status, 0);
  std::string bytes = ReadFile(file);
  const std::size_t at = bytes.find("text of record 3 ");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find("text of record 3 ", at + 1), std::string::npos);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  WriteFile(file, bytes);
  r = Run({"check", file});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "record 3: fails its checksum\n");
  EXPECT_NE(r.err.find("status 207"), std::string::npos) << r.err;
  r = Run({"dump", file});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("status 207"), std::string::npos) << r.err;
  ExpectOneLine(r, "dump");
}

TEST_F(BtrvutilTest, FailedLoadLeavesTheFileAsItWas) {
  const std::string sample = ReadFile(SAMPLE_DIR "/customers.tsv");
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < sample.size();) {
    const std::size_t end = sample.find('\n', start);
    lines.push_back(sample.substr(start, end - start));
    start = end + 1;
  }
  // 30 new customers (numbers the sample does not use), one bad line among
  // them.
  const auto input_with = [&](int bad_line, const std::string& replacement) {
    std::string text;
    for (int i = 1; i <= 30; ++i) {
      std::string line = lines[static_cast<std::size_t>(i - 1)];
      line.replace(7, 8, "D" + std::to_string(1000000 + i));
      text += (i == bad_line ? replacement : line) + "\n";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string input;
    std::string format;
    std::string error;  // part of the one line on stderr
  };
  const Case cases[] = {
      {"no code page 932 mapping", input_with(17, "131010\tD2000017\t200001\t波〜浪"), "tsv",
       "line 17, column 4: character 2, \"〜\" (U+301C)"},
      {"value too long", input_with(12, "131010\tD20000120\t200001\tx"), "tsv",
       "line 12, column 2: value is 9 bytes"},
      {"missing column", input_with(20, "131010\tD2000020\t200001"), "tsv",
       "line 20: 3 columns, expected 4"},
      {"duplicate key 0", input_with(25, lines[3]), "tsv", "duplicate"},
      {"short last record", std::string(96 * 5 + 40, 'x'), "fixed",
       "record 6 is short: 40 of 96 bytes"},
  };
  const std::string file = Path("customers.btr");
  ASSERT_EQ(CreateSampleShaped(file).exit_status, 0);
  ASSERT_EQ(LoadTsv(file, SAMPLE_DIR "/customers.tsv").exit_status, 0);
  const std::string before = ReadFile(file);
  const std::vector<std::string> files_before = WorkFiles();
  for (const Case& c : cases) {
    WriteFile(dir_ / "input", c.input);
    std::vector<std::string> args = {"load", file, (dir_ / "input").string(), "--format",
                                     c.format};
    if (c.format == "tsv") {
      args.push_back("--field");
      args.insert(args.end(), kSampleFields.begin(), kSampleFields.end());
    }
    const Result r = Run(args);
    EXPECT_EQ(r.exit_status, 1) << c.name;
    ExpectOneLine(r, c.name);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(file + " unchanged"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_TRUE(ReadFile(file) == before) << c.name;
    EXPECT_EQ(WorkFiles(), files_before) << c.name;
  }
  // The first case's input, once mended, loads.
  WriteFile(dir_ / "input", input_with(17, "131010\tD2000017\t200001\t波～浪"));
  ASSERT_EQ(LoadTsv(file, (dir_ / "input").string()).exit_status, 0);
  EXPECT_NE(Run({"stat", file}).out.find("records        80\n"), std::string::npos);
}

TEST_F(BtrvutilTest, InterruptedLoadLeavesTheFileAsItWas) {
  const std::string file = Path("customers.btr");
  ASSERT_EQ(CreateSampleShaped(file).exit_status, 0);
  ASSERT_EQ(LoadTsv(file, SAMPLE_DIR "/customers.tsv").exit_status, 0);
  const std::string before = ReadFile(file);
  const std::vector<std::string> files_before = WorkFiles();

  // The input is a FIFO: the load is surely under way while this test still
  // holds the writing end, and the signal needs no timing.
  const fs::path fifo = dir_ / "input.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> args = {BTRVUTIL_PATH, "load", file, fifo.string(),
                                   "--format", "tsv", "--field"};
  args.insert(args.end(), kSampleFields.begin(), kSampleFields.end());
  const fs::path err = dir_ / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(err.c_str(), "w", stderr)) _exit(126);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // The line written after the signal may find the loader gone: a write to
  // the FIFO then fails (EPIPE) instead of ending this test.
  struct sigaction ignore_pipe {};
  struct sigaction old_pipe {};
  ignore_pipe.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore_pipe, &old_pipe), 0);
  // Opening blocks until the loader has opened the FIFO, which it does after
  // setting up its signal handling.
  std::FILE* writer = std::fopen(fifo.c_str(), "w");
  ASSERT_NE(writer, nullptr);
  for (int i = 0; i < 20; ++i) {
    std::fprintf(writer, "131010\tE%07d\t200001\t山田商店\n", i);
  }
  std::fflush(writer);
  kill(pid, SIGTERM);
  std::fprintf(writer, "131010\tF0000001\t200001\t山田商店\n");
  std::fclose(writer);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(ReadFile(err), "btrvutil load: interrupted; " + file + " unchanged\n");
  EXPECT_TRUE(ReadFile(file) == before);
  EXPECT_EQ(WorkFiles(), files_before);
}

// A second load of a file waits for the first, with a message, and then
// adds to what the first wrote: neither loses the other's records. The
// first holds the file while it waits for its input.
TEST_F(BtrvutilTest, ASecondLoadWaitsForTheFirstAndNothingIsLost) {
  const std::string file = Path("customers.btr");
  ASSERT_EQ(CreateSampleShaped(file).exit_status, 0);
  ASSERT_EQ(LoadTsv(file, SAMPLE_DIR "/customers.tsv").exit_status, 0);
  const auto record = [](const std::string& number) {
    std::string r = "131010" + number;
    return r + std::string(96 - r.size(), ' ');
  };
  WriteFile(dir_ / "second.fixed", record("B0000002"));
  const fs::path fifo = dir_ / "first.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> files_before = WorkFiles();

  int first_err = -1, second_err = -1;
  const pid_t first = Spawn({"load", file, fifo.string(), "--format", "fixed"}, -1, &first_err);
  ASSERT_GT(first, 0);
  // Opening the FIFO waits until the first load opens it, which it does
  // once it holds the file and has read its records.
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const pid_t second = Spawn({"load", file, (dir_ / "second.fixed").string(), "--format", "fixed"}, -1, &second_err);
  ASSERT_GT(second, 0);
  EXPECT_EQ(ReadLine(second_err), "btrvutil load: waiting for another load of " + file + "\u2026\n");
  const std::string third = record("C0000003");
  ASSERT_EQ(write(writer, third.data(), third.size()), static_cast<ssize_t>(third.size()));
  close(writer);
  EXPECT_EQ(WaitForExit(first), 0) << ReadAll(first_err);
  EXPECT_EQ(WaitForExit(second), 0) << ReadAll(second_err);

  const Result dump = Run({"dump", file, "--format", "fixed"});
  ASSERT_EQ(dump.exit_status, 0) << dump.err;
  EXPECT_EQ(dump.out.size(), 52u * 96u);
  EXPECT_NE(dump.out.find(record("B0000002")), std::string::npos);
  EXPECT_NE(dump.out.find(third), std::string::npos);
  EXPECT_EQ(WorkFiles(), files_before);
}

// Ctrl-C or SIGTERM ends a load that waits for its input, which no read
// loop would ever notice: a FIFO that no writer opens, a pipe whose writer
// writes nothing. Exit 130, FILE as it was, nothing left beside it.
TEST_F(BtrvutilTest, AnInterruptEndsALoadThatWaitsForItsInput) {
  const std::string file = Path("customers.btr");
  ASSERT_EQ(CreateSampleShaped(file).exit_status, 0);
  ASSERT_EQ(LoadTsv(file, SAMPLE_DIR "/customers.tsv").exit_status, 0);
  const std::string before = ReadFile(file);
  const std::vector<std::string> files_before = WorkFiles();
  const fs::path fifo = dir_ / "silent.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string input;
    int signal;
  };
  const Case cases[] = {
      {"a FIFO without a writer", fifo.string(), SIGINT},
      {"stdin, a pipe that stays empty", "/dev/stdin", SIGTERM},
  };
  for (const Case& c : cases) {
    int pipe_fds[2] = {-1, -1};
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    int err = -1;
    const pid_t pid = Spawn({"load", file, c.input, "--format", "fixed"}, pipe_fds[0], &err);
    ASSERT_GT(pid, 0);
    close(pipe_fds[0]);
    // The load has the file once its temporary file is there; then it opens
    // and reads its input.
    AwaitFileStarting(dir_ / "work", ".customers.btr.load-");
    kill(pid, c.signal);
    EXPECT_EQ(WaitForExit(pid), 130) << c.what;
    EXPECT_EQ(ReadAll(err), "btrvutil load: interrupted; " + file + " unchanged\n") << c.what;
    close(pipe_fds[1]);
    EXPECT_TRUE(ReadFile(file) == before) << c.what;
    EXPECT_EQ(WorkFiles(), files_before) << c.what;
  }
}

// Ctrl-C ends an export whose library never returns from a call: exit 130,
// OUTPUT as it was, the file it was writing removed.
TEST_F(BtrvutilTest, AnInterruptEndsAnExportStuckInACall) {
  const std::string output = Path("out.fixed");
  WriteFile(output, "earlier");
  const std::vector<std::string> files_before = WorkFiles();
  const fs::path blocked = dir_ / "blocked";
  int err = -1;
  const pid_t pid = Spawn({"export", "any.btr", output, "--via", BLOCKING_BTRCALL_PATH}, -1, &err,
                          {{"BTRV_TEST_BLOCKED", blocked.string()}});
  ASSERT_GT(pid, 0);
  AwaitFile(blocked);
  kill(pid, SIGINT);
  EXPECT_EQ(WaitForExit(pid), 130);
  EXPECT_EQ(ReadAll(err), "btrvutil export: interrupted; " + output + " not written\n");
  EXPECT_EQ(ReadFile(output), "earlier");
  EXPECT_EQ(WorkFiles(), files_before);
}

// A file that load, create --force or export replaces keeps its owner,
// group and permissions: another user's program can still read its own
// data file.
TEST_F(BtrvutilTest, ReplacedFilesKeepTheirOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the files to another user";
  const std::string file = Path("customers.btr");
  const std::string output = Path("out.fixed");
  ASSERT_EQ(CreateSampleShaped(file).exit_status, 0);
  WriteFile(output, "earlier");
  std::vector<std::string> load = {"load", file, SAMPLE_DIR "/customers.tsv", "--format", "tsv", "--field"};
  load.insert(load.end(), kSampleFields.begin(), kSampleFields.end());
  const std::vector<std::vector<std::string>> commands = {
      load,
      {"export", file, output, "--via", LIBRARY_PATH},
      {"create", file, "--record-length", "96", "--key", "6:8", "0:6:dup", "--force"},
  };
  for (const auto& args : commands) {
    for (const std::string& path : {file, output}) {
      ASSERT_EQ(chown(path.c_str(), 12345, 12346), 0);
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    }
    const Result r = Run(args);
    EXPECT_EQ(r.exit_status, 0) << args[0] << ": " << r.err;
    const std::string& replaced = args[0] == "export" ? output : file;
    struct stat st {};
    ASSERT_EQ(stat(replaced.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u) << args[0];
    EXPECT_EQ(st.st_gid, 12346u) << args[0];
    EXPECT_EQ(st.st_mode & 07777, 0640u) << args[0];
  }
}

// A user who may write the folder but cannot give the new file to the
// owner of the one it replaces is refused before any work: the file would
// otherwise become this user's, and its owner could no longer open it.
TEST_F(BtrvutilTest, AReplacementThatCannotKeepTheOwnerIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run btrvutil as another user";
  fs::permissions(dir_, fs::perms(0755));
  fs::permissions(dir_ / "work", fs::perms(0777));
  const std::string file = Path("customers.btr");
  ASSERT_EQ(CreateSampleShaped(file).exit_status, 0);
  ASSERT_EQ(LoadTsv(file, SAMPLE_DIR "/customers.tsv").exit_status, 0);
  const std::string before = ReadFile(file);
  const std::vector<std::string> files_before = WorkFiles();
  WriteFile(dir_ / "new.tsv", "131010\tB0000001\t200001\tnew\n");
  struct Case {
    std::vector<std::string> args;
    std::string end;  // of the one line
  };
  const std::string refusal = ": cannot create a file beside it: it belongs to user 0, group 0, and a file made "
                              "by this user cannot be given to them: run as its owner or as root";
  const std::string btrvutil = ReachableCopy(BTRVUTIL_PATH);
  const Case cases[] = {
      {{"load", file, (dir_ / "new.tsv").string(), "--format", "tsv", "--field", "0:6", "6:8", "14:6", "20:52"},
       refusal + "; " + file + " unchanged\n"},
      {{"create", file, "--record-length", "96", "--key", "6:8", "--force"}, refusal + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), btrvutil);
    const Result r = Run(args, {}, "", AsNobody);
    EXPECT_EQ(r.exit_status, 1) << c.args[0] << ": " << r.err;
    ExpectOneLine(r, c.args[0]);
    ASSERT_GE(r.err.size(), c.end.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.end.size()), c.end) << r.err;
    EXPECT_TRUE(ReadFile(file) == before) << c.args[0];
    EXPECT_EQ(WorkFiles(), files_before) << c.args[0];
  }
}

// In a folder that its user may write but not read (mode 0733) the rename
// succeeds and the flush of the folder after it fails: load and create say
// that the file was replaced (or, where there was none, put in place) and
// may not survive a crash, never "unchanged", lest the records be loaded
// twice.
TEST_F(BtrvutilTest, AFailureAfterTheRenameSaysTheFileWasReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run btrvutil as a user the folder does not let read";
  fs::permissions(dir_, fs::perms(0755));
  fs::permissions(dir_ / "work", fs::perms(0755));
  fs::create_directory(dir_ / "work" / "drop");
  const std::string file = Path("drop/customers.btr");
  ASSERT_EQ(CreateSampleShaped(file).exit_status, 0);
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  fs::permissions(dir_ / "work" / "drop", fs::perms(0733));
  const std::string btrvutil = ReachableCopy(BTRVUTIL_PATH);
  std::vector<std::string> load = {btrvutil, "load", file, ReachableCopy(SAMPLE_DIR "/customers.tsv"),
                                   "--format", "tsv", "--field"};
  load.insert(load.end(), kSampleFields.begin(), kSampleFields.end());
  const std::string fresh = Path("drop/new.btr");
  const std::string after_rename = ", but its folder could not be flushed to disk (the new file may not "
                                   "survive a crash): Permission denied\n";
  struct Case {
    std::vector<std::string> args;
    std::string start;
    std::string placed;   // what the message says was done
    const char* records;  // in the file afterwards
  };
  const Case cases[] = {
      {load, "btrvutil load: " + file + ": 50 records loaded, but not made durable: status 203", "replaced",
       "records        50\n"},
      {{btrvutil, "create", file, "--record-length", "96", "--key", "6:8", "0:6:dup", "--force"},
       "btrvutil create: " + file + ": created, but not made durable: status 203", "replaced", "records        0\n"},
      {{btrvutil, "create", fresh, "--record-length", "96", "--key", "6:8", "0:6:dup"},
       "btrvutil create: " + fresh + ": created, but not made durable: status 203", "put in place",
       "records        0\n"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args, {}, "", AsNobody);
    EXPECT_EQ(r.exit_status, 1) << c.args[1] << ": " << r.err;
    ExpectOneLine(r, c.args[1]);
    EXPECT_EQ(r.err.rfind(c.start, 0), 0u) << r.err;
    const std::string end = ": " + c.placed + after_rename;
    ASSERT_GE(r.err.size(), end.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
    EXPECT_EQ(r.err.find("unchanged"), std::string::npos) << r.err;
    EXPECT_NE(Run({"stat", c.args[2]}).out.find(c.records), std::string::npos) << c.args[1];
  }
  fs::permissions(dir_ / "work" / "drop", fs::perms(0755));
  EXPECT_EQ(ListDirNames(dir_ / "work" / "drop"), (std::vector<std::string>{"customers.btr", "new.btr"}));
}

TEST_F(BtrvutilTest, CreateRefusesAnExistingFileUnlessForced) {
  const std::string file = Path("customers.btr");
  ASSERT_EQ(CreateSampleShaped(file).exit_status, 0);
  ASSERT_EQ(LoadTsv(file, SAMPLE_DIR "/customers.tsv").exit_status, 0);
  const std::string before = ReadFile(file);

  Result r = CreateSampleShaped(file);
  EXPECT_EQ(r.exit_status, 1);
  ExpectOneLine(r, "create over a file");
  EXPECT_NE(r.err.find("status 301 (the file exists already)"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadFile(file) == before);

  WriteFile(dir_ / "work" / "notes.txt", "not a data file\n");
  r = CreateSampleShaped(Path("notes.txt"));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(ReadFile(dir_ / "work" / "notes.txt"), "not a data file\n");

  r = CreateSampleShaped(file, /*force=*/true);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(Run({"stat", file}).out.find("records        0\n"), std::string::npos);
}

TEST_F(BtrvutilTest, DrivePathsResolveUnderTheDriveRoot) {
  fs::create_directories(dir_ / "drive-e" / "V4DAT1");
  const std::map<std::string, std::string> env = {
      {"WBTRV32_DRIVE_E", (dir_ / "drive-e").string()}};
  const std::string name = "e:\\v4dat1\\ahshnf.btr";
  std::vector<std::string> create = {"create", name, "--record-length", "96", "--key", "6:8",
                                     "0:6:dup"};
  Result r = Run(create, env);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "drive-e" / "V4DAT1" / "ahshnf.btr"));
  r = Run({"load", "E:\\V4DAT1\\AHSHNF.BTR", SAMPLE_DIR "/customers.tsv", "--format", "tsv",
           "--field", "0:6", "6:8", "14:6", "20:52"},
          env);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  r = Run({"stat", name}, env);
  EXPECT_NE(r.out.find("records        50\n"), std::string::npos) << r.out << r.err;

  r = Run({"stat", "e:\\v4dat1\\..\\secret.btr"}, env);
  EXPECT_EQ(r.exit_status, 1);
  ExpectOneLine(r, "..");
  EXPECT_NE(r.err.find("status 201 ("), std::string::npos) << r.err;
}

TEST_F(BtrvutilTest, UsageErrorsAreOneLineAndHelpWorksEverywhere) {
  const std::string file = Path("f.btr");
  ASSERT_EQ(CreateSampleShaped(file).exit_status, 0);
  WriteFile(dir_ / "in.tsv", "a\n");
  const std::string in = (dir_ / "in.tsv").string();
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    const char* error;
  };
  const Case cases[] = {
      {{}, 2, "btrvutil: "},
      {{"frobnicate"}, 2, "btrvutil: "},
      {{"create", Path("g.btr"), "--record-length", "96"}, 2, "--key"},
      {{"create", Path("g.btr"), "--record-length", "96", "--key", "0:6:unique"}, 2,
       "\"0:6:unique\" is not OFFSET:LENGTH or OFFSET:LENGTH:dup"},
      {{"create", Path("g.btr"), "--record-length", "96", "--key", "90:8"}, 1, "status 302 ("},
      {{"load", file, in, "--format", "tsv"}, 2, "--format tsv needs the field layout"},
      {{"load", file, in, "--format", "csv"}, 2, "--format"},
      {{"load", file, in, "--format", "fixed", "--encoding", "cp932"}, 2,
       "--encoding applies to --format tsv only"},
      {{"dump", file, "--format", "hex", "--field", "0:6"}, 2,
       "--field applies to --format tsv only"},
      {{"load", file, in, "--format", "tsv", "--field", "90:8"}, 2,
       "field 90:8 runs past the record length 96"},
      {{"load", file, Path("missing.tsv"), "--format", "fixed"}, 2, "missing.tsv"},
      {{"dump", file, "--key", "2"}, 1, "status 105 ("},
      {{"dump", file, "--format", "tsv"}, 2, "--format tsv needs the field layout"},
      {{"stat", Path("missing.btr")}, 1, "status 202 (no such file)"},
      {{"check", in}, 1, "status 205 ("},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit_status, c.exit_status) << label << r.err;
    ExpectOneLine(r, label);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << label << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(Path("g.btr")));

  for (const char* command : {"create", "load", "dump", "stat", "check"}) {
    const Result r = Run({command, "--help"});
    EXPECT_EQ(r.exit_status, 0) << command;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << command;
  }
  const Result r = Run({"load", "--help"});
  EXPECT_NE(r.out.find("cp932"), std::string::npos);
  // -? is --help, as on Windows (where /? is too).
  for (const std::vector<std::string>& help : {std::vector<std::string>{}, {"load"}}) {
    std::vector<std::string> question = help, dashes = help;
    question.push_back("-?");
    dashes.push_back("--help");
    const Result asked = Run(question);
    EXPECT_EQ(asked.exit_status, 0) << asked.err;
    EXPECT_EQ(asked.out, Run(dashes).out);
  }
}

// ---- export, record, replay ------------------------------------------------

// The lines of a trace that record calls.
std::vector<std::string> CallLines(const std::string& trace) {
  std::vector<std::string> calls;
  std::size_t start = 0;
  while (start < trace.size()) {
    const std::size_t end = trace.find('\n', start);
    const std::string line = trace.substr(start, end - start);
    if (line.rfind("call ", 0) == 0) calls.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return calls;
}

// The operation of a call line.
int OperationOf(const std::string& line) {
  const std::size_t at = line.find(" op=");
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 4);
}

TEST_F(BtrvutilTest, ExportThroughOurLibraryEqualsDump) {
  const std::map<std::string, std::string> env = {{"BTRVUTIL", BTRVUTIL_PATH}};
  const std::string file = Path("ahshnf.btr");
  ASSERT_EQ(Run({MAKE_SAMPLE_PATH, file}, env).exit_status, 0);
  for (const std::string key : {"0", "1"}) {
    for (const std::string format : {"fixed", "hex"}) {
      const std::string label = "key " + key + ", " + format;
      const std::string output = Path("out." + format);
      const Result r = Run({"export", file, output, "--via", LIBRARY_PATH, "--key", key, "--format", format});
      ASSERT_EQ(r.exit_status, 0) << label << ": " << r.err;
      EXPECT_EQ(r.out, file + ": 50 records exported to " + output + "\n") << label;
      const Result dump = Run({"dump", file, "--key", key, "--format", format});
      EXPECT_TRUE(ReadFile(output) == dump.out) << label;
    }
  }
  EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"ahshnf.btr", "out.fixed", "out.hex"}));
}

TEST_F(BtrvutilTest, FailedExportLeavesOutputAsItWas) {
  const std::map<std::string, std::string> env = {{"BTRVUTIL", BTRVUTIL_PATH}};
  const std::string file = Path("ahshnf.btr");
  ASSERT_EQ(Run({MAKE_SAMPLE_PATH, file}, env).exit_status, 0);
  const std::string output = Path("out");
  WriteFile(output, "earlier");
  const std::vector<std::string> files = WorkFiles();
  const std::string via = "--via";
  const std::vector<FailureCase> cases = {
      {{"export", file, output, via, Path("none.so")}, 1,
       "btrvutil export: " + Path("none.so") + ": cannot load the library: "},
      {{"export", file, output, via, NO_BTRCALL_PATH}, 1,
       std::string("btrvutil export: ") + NO_BTRCALL_PATH + ": the library exports no BTRCALL: "},
      {{"export", "missing.btr", output, via, LIBRARY_PATH}, 1,
       "btrvutil export: missing.btr: operation 0 (open): status 202 (no such file); " + output + " not written"},
      {{"export", file, output, via, LIBRARY_PATH, "--key", "5"}, 1,
       "btrvutil export: " + file + ": operation 12 (get first), record 1: status 105 "
       "(the file defines no key with this number); " + output + " not written"},
      {{"export", file, output, via, LIBRARY_PATH, "--format", "tsv"}, 2, "btrvutil export: --format: "},
      {{"export", file, output}, 2, "btrvutil export: --via is required"},
  };
  for (const FailureCase& c : cases) {
    const Result r = Run(c.args);
    const std::string label = c.args.back();
    EXPECT_EQ(r.exit_status, c.exit_status) << label << ": " << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << label;
    ExpectOneLine(r, label);
    EXPECT_EQ(ReadFile(output), "earlier") << label;
    EXPECT_EQ(WorkFiles(), files) << label;
  }
}

// An output that is one of the command's inputs is refused before anything
// is created: the same file by identity, whatever its spelling.
TEST_F(BtrvutilTest, NoCommandWritesOverAFileItReads) {
  const std::map<std::string, std::string> env = {{"BTRVUTIL", BTRVUTIL_PATH},
                                                  {"WBTRV32_DRIVE_E", (dir_ / "work").string()}};
  const std::string file = Path("f.btr");
  ASSERT_EQ(Run({MAKE_SAMPLE_PATH, file}, env).exit_status, 0);
  const std::string library = Path("lib.so");
  fs::copy_file(LIBRARY_PATH, library);
  fs::create_symlink("f.btr", Path("link.btr"));
  fs::create_hard_link(file, Path("hard.btr"));
  const std::string data = ReadFile(file);
  const std::string code = ReadFile(library);
  const std::vector<std::string> files = WorkFiles();
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the one line on stderr
  };
  const std::string via = "--via";
  const std::vector<Case> cases = {
      {{"export", file, file, via, library},
       "btrvutil export: OUTPUT " + file + " and FILE " + file + " are the same file; nothing written"},
      {{"export", "f.btr", "./f.btr", via, library},
       "btrvutil export: OUTPUT ./f.btr and FILE f.btr are the same file; nothing written"},
      {{"export", "f.btr", "link.btr", via, library},
       "btrvutil export: OUTPUT link.btr and FILE f.btr are the same file; nothing written"},
      {{"export", "link.btr", "hard.btr", via, library},
       "btrvutil export: OUTPUT hard.btr and FILE link.btr are the same file; nothing written"},
      {{"export", "E:\\F.BTR", file, via, library},
       "btrvutil export: OUTPUT " + file + " and FILE E:\\F.BTR are the same file; nothing written"},
      {{"export", file, "lib.so", via, library},
       "btrvutil export: OUTPUT lib.so and LIBRARY " + library + " are the same file; nothing written"},
      {{"load", file, "hard.btr", "--format", "fixed"},
       "btrvutil load: FILE " + file + " and INPUT hard.btr are the same file; " + file + " unchanged"},
      {{"record", "--target", library, "--to", "lib.so", "--", LIST_RECORDS_PATH, file, "1"},
       "btrvutil record: TRACE lib.so and LIBRARY " + library + " are the same file; nothing run"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args, env);
    const std::string label = c.args[0] + " " + c.args[1] + " " + c.args[2];
    EXPECT_EQ(r.exit_status, 1) << label;
    EXPECT_EQ(r.err, c.err + "\n") << label;
    EXPECT_TRUE(ReadFile(file) == data) << label;
    EXPECT_TRUE(ReadFile(library) == code) << label;
    EXPECT_EQ(WorkFiles(), files) << label;
  }
}

// An output that replaces a file keeps that file's permissions: a private
// file stays private. A new one gets what any new file gets.
TEST_F(BtrvutilTest, ExportKeepsTheReplacedOutputsPermissions) {
  const std::map<std::string, std::string> env = {{"BTRVUTIL", BTRVUTIL_PATH}};
  const std::string file = Path("ahshnf.btr");
  ASSERT_EQ(Run({MAKE_SAMPLE_PATH, file}, env).exit_status, 0);
  const std::string output = Path("out");
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0444)}) {
    WriteFile(output, "earlier");
    fs::permissions(output, mode);
    const Result r = Run({"export", file, output, "--via", LIBRARY_PATH});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(fs::status(output).permissions(), mode) << std::oct << static_cast<int>(mode);
    EXPECT_EQ(ReadFile(output).size(), 50u * 96u);
    fs::remove(output);
  }
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(Run({"export", file, output, "--via", LIBRARY_PATH}).exit_status, 0);
  EXPECT_EQ(fs::status(output).permissions(), fs::perms(0666 & ~mask));
}

// A directory, an unreadable file, a file of another kind or a damaged one
// where a command expects its input: one line naming it and what is wrong,
// and the documented exit status; never an abort.
TEST_F(BtrvutilTest, OutsideInputIsOneLineNeverAnAbort) {
  const std::map<std::string, std::string> env = {{"BTRVUTIL", BTRVUTIL_PATH}};
  const std::string file = Path("f.btr");
  ASSERT_EQ(Run({MAKE_SAMPLE_PATH, file}, env).exit_status, 0);
  const std::string dir = Path("folder");
  fs::create_directory(dir);
  const std::string pipe = Path("pipe");  // a rename would put a file in its place
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  WriteFile(Path("text"), "not a trace\n");
  WriteFile(Path("v9.trace"), "wbtrv32-call-trace 9\n");
  WriteFile(Path("secret.trace"), "wbtrv32-call-trace 1\n");
  fs::permissions(Path("secret.trace"), fs::perms::none);
  const bool root = geteuid() == 0;  // reads whatever the permissions
  const std::string via = "--via";
  const std::vector<FailureCase> cases = {
      {{"replay", dir, via, LIBRARY_PATH}, 2, "btrvutil replay: " + dir + ": cannot read it: Is a directory"},
      {{"replay", Path("secret.trace"), via, LIBRARY_PATH}, 2,
       "btrvutil replay: " + Path("secret.trace") + ": cannot read it: Permission denied"},
      {{"replay", Path("text"), via, LIBRARY_PATH}, 2, "btrvutil replay: " + Path("text") + ": line 1: not a call trace"},
      {{"replay", Path("v9.trace"), via, LIBRARY_PATH}, 2,
       "btrvutil replay: " + Path("v9.trace") + ": line 1: trace version 9 is not supported"},
      {{"replay", Path("text"), via, dir}, 2, "btrvutil replay: " + dir + ": cannot load the library: "},
      {{"replay", Path("text"), via, Path("text")}, 2, "btrvutil replay: " + Path("text") + ": cannot load the library: "},
      {{"export", file, Path("out"), via, dir}, 1, "btrvutil export: " + dir + ": cannot load the library: "},
      {{"export", dir, Path("out"), via, LIBRARY_PATH}, 1,
       "btrvutil export: " + dir + ": operation 0 (open): status 204 (not a regular file"},
      {{"export", file, dir, via, LIBRARY_PATH}, 1,
       "btrvutil export: " + dir + ": is a folder; give the name of a file to write"},
      {{"export", file, pipe, via, LIBRARY_PATH}, 1,
       "btrvutil export: " + pipe + ": is not a regular file (a pipe, a device or a socket); give the name of a file"},
      {{"stat", dir}, 1, "btrvutil stat: " + dir + ": status 204 (not a regular file"},
      {{"check", dir}, 1, "btrvutil check: " + dir + ": status 204 (not a regular file"},
      {{"dump", dir}, 1, "btrvutil dump: " + dir + ": status 204 (not a regular file"},
      {{"load", dir, Path("text"), "--format", "fixed"}, 1, "btrvutil load: " + dir + ": status 204 (not a regular file"},
      {{"load", file, dir, "--format", "fixed"}, 2, "btrvutil load: "},
      {{"load", Path("text"), Path("text"), "--format", "fixed"}, 1, "btrvutil load: FILE "},
  };
  for (const FailureCase& c : cases) {
    if (root && c.args[1] == Path("secret.trace")) continue;
    const Result r = Run(c.args);
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    EXPECT_EQ(r.exit_status, c.exit_status) << label << ": " << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << label;
    ExpectOneLine(r, label);
  }
  EXPECT_FALSE(fs::exists(Path("out")));
  EXPECT_TRUE(fs::is_fifo(pipe));
}

// A command whose output is lost (stdout on a full disk) has failed, be it
// printed through stdio or written as a dump: one line and exit status 1.
TEST_F(BtrvutilTest, LostOutputIsOneLineAndAFailure) {
  const std::map<std::string, std::string> env = {{"BTRVUTIL", BTRVUTIL_PATH}};
  const std::string file = Path("f.btr");
  ASSERT_EQ(Run({MAKE_SAMPLE_PATH, file}, env).exit_status, 0);
  const std::string trace = Path("calls.trace");
  ASSERT_EQ(Run({"record", "--target", LIBRARY_PATH, "--to", trace, "--", LIST_RECORDS_PATH, file, "1"})
                .exit_status,
            0);
  const std::string copy = Path("copy.btr");
  ASSERT_EQ(CreateSampleShaped(copy).exit_status, 0);
  const std::string records = (dir_ / "records.fixed").string();
  WriteFile(records, Run({"dump", file, "--format", "fixed"}).out);
  const std::string full = ": cannot write to stdout: No space left on device\n";
  const std::vector<FailureCase> cases = {
      {{"stat", file}, 1, "btrvutil stat" + full},
      {{"check", file}, 1, "btrvutil check" + full},
      {{"load", copy, records, "--format", "fixed"}, 1, "btrvutil load" + full},
      {{"export", file, Path("out"), "--via", LIBRARY_PATH}, 1, "btrvutil export" + full},
      {{"replay", trace, "--via", LIBRARY_PATH}, 1, "btrvutil replay" + full},
      {{"dump", file}, 1, "btrvutil dump: " + file + ": cannot write the dump: No space left on device\n"},
  };
  for (const FailureCase& c : cases) {
    const Result r = Run(c.args, {}, "/dev/full");
    EXPECT_EQ(r.exit_status, c.exit_status) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

TEST_F(BtrvutilTest, RecordedRunReplaysWithoutDifferences) {
  const std::map<std::string, std::string> env = {{"BTRVUTIL", BTRVUTIL_PATH}};
  const std::string file = Path("ahshnf.btr");
  ASSERT_EQ(Run({MAKE_SAMPLE_PATH, file}, env).exit_status, 0);
  const std::string trace = Path("calls.trace");

  // The program imports BTRCALL by name and gets the recorder, which passes
  // each call on to our library in the same process: the records come out,
  // and each call is recorded once.
  Result r = Run({"record", "--target", LIBRARY_PATH, "--to", trace, "--", LIST_RECORDS_PATH, file, "1"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 50);
  const std::string recorded = ReadFile(trace);
  EXPECT_EQ(recorded.substr(0, recorded.find('\n')), "wbtrv32-call-trace 2");
  EXPECT_NE(recorded.find(std::string(": target ") + LIBRARY_PATH + "\n"), std::string::npos) << recorded;
  std::vector<std::string> calls = CallLines(recorded);
  std::vector<int> ops;
  for (const std::string& call : calls) ops.push_back(OperationOf(call));
  std::vector<int> want = {0, 12};
  want.insert(want.end(), 50, 6);
  want.push_back(1);
  EXPECT_EQ(ops, want);
  EXPECT_NE(calls[51].find(" => status=9 "), std::string::npos) << calls[51];
  for (const std::string& call : calls) EXPECT_NE(call.find(" pos=1 "), std::string::npos) << call;

  r = Run({"replay", trace, "--via", LIBRARY_PATH});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "53 calls, 0 differences\n");

  // A second run appends its own part; COMMAND's exit status is record's.
  r = Run({"record", "--target", LIBRARY_PATH, "--to", trace, "--", LIST_RECORDS_PATH, "missing.btr", "1"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(ReadFile(trace).substr(0, recorded.size()), recorded);
  EXPECT_EQ(CallLines(ReadFile(trace)).size(), 55u);
  r = Run({"replay", trace, "--via", LIBRARY_PATH});
  EXPECT_EQ(r.out, "55 calls, 0 differences\n") << r.err;

  // A recorded answer that ours does not give: one difference, exit 1.
  std::string changed = recorded;
  changed.replace(changed.find(" => status=9 "), 13, " => status=0 ");
  WriteFile(trace, changed);
  r = Run({"replay", trace, "--via", LIBRARY_PATH});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out,
            "call 52 (line 54, op 6): status: recorded 0 (success), replayed 9 (no further record in the order "
            "of the key)\n53 calls, 1 differences\n");

  // A trace that cannot be read: exit 2, naming the line.
  WriteFile(trace, recorded.substr(0, recorded.find("call ", recorded.find("op=6"))) + "call proc=1 pid=1 op=6 keynum=x\n");
  r = Run({"replay", trace, "--via", LIBRARY_PATH});
  EXPECT_EQ(r.exit_status, 2);
  const std::string damaged = "btrvutil replay: " + trace + ": line 6: keynum: not a number";
  EXPECT_EQ(r.err.substr(0, damaged.size()), damaged);
  EXPECT_EQ(r.out, "3 calls, 0 differences\n");
  ExpectOneLine(r, "damaged trace");

  // A difference, then a line that cannot be read: the difference stands
  // (exit 1), and the error still names the line where the replay stopped.
  WriteFile(trace, changed.substr(0, changed.rfind("call ")) + "call proc=1 pid=1 op=1 keynum=x\n");
  r = Run({"replay", trace, "--via", LIBRARY_PATH});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(r.out,
            "call 52 (line 54, op 6): status: recorded 0 (success), replayed 9 (no further record in the order "
            "of the key)\n52 calls, 1 differences\n");
  const std::string damaged_last = "btrvutil replay: " + trace + ": line 55: keynum: not a number";
  EXPECT_EQ(r.err.substr(0, damaged_last.size()), damaged_last) << r.err;
  ExpectOneLine(r, "difference, then a damaged line");
}

// record makes (or opens) the trace before it starts COMMAND, refuses when
// it cannot, runs COMMAND as a child and exits with its status, and warns
// when the trace did not grow; all the same when its own parent ignores
// SIGCHLD (the system would then reap COMMAND before record could wait).
TEST_F(BtrvutilTest, RecordOpensTheTraceFirstAndExitsWithTheCommandsStatus) {
  const std::string trace = Path("calls.trace");
  const std::string marker = Path("ran");
  struct Case {
    std::string to;
    std::vector<std::string> command;
    int exit_status;
    std::string err;  // all of stderr
    bool ran;
  };
  const std::string warning = "btrvutil record: warning: " + trace + " did not grow: ";
  const std::vector<Case> cases = {
      {Path("missing/calls.trace"), {"/bin/sh", "-c", "touch " + marker}, 1,
       "btrvutil record: " + Path("missing/calls.trace") + ": cannot append to it: No such file or directory\n",
       false},
      {Path("folder"), {"/bin/sh", "-c", "touch " + marker}, 1,
       "btrvutil record: " + Path("folder") + ": cannot append to it: Is a directory\n", false},
      {trace, {"/bin/sh", "-c", "touch " + marker}, 0,
       warning + "/bin/sh made no BTRCALL through the recorder (it may load libwbtrv32.so by a full path or clear "
                 "LD_LIBRARY_PATH, or never call BTRCALL)\n",
       true},
      {trace, {"/bin/sh", "-c", "touch " + marker + "; exit 3"}, 3, warning, true},
      {trace, {Path("no-such-program")}, 127,
       "btrvutil record: " + Path("no-such-program") + ": cannot run it: No such file or directory\n", false},
  };
  fs::create_directory(Path("folder"));
  for (const bool ignored : {false, true}) {
    ignore_child_signal_ = ignored;
    const std::string disposition = ignored ? " (SIGCHLD ignored)" : "";
    for (const Case& c : cases) {
      fs::remove(marker);
      fs::remove(trace);
      std::vector<std::string> args = {"record", "--target", LIBRARY_PATH, "--to", c.to, "--"};
      args.insert(args.end(), c.command.begin(), c.command.end());
      const Result r = Run(args);
      EXPECT_EQ(r.exit_status, c.exit_status) << c.command.back() << disposition << ": " << r.err;
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.command.back() << disposition;
      EXPECT_EQ(fs::exists(marker), c.ran) << c.command.back() << disposition;
      if (c.to == trace) {
        EXPECT_TRUE(fs::exists(trace)) << c.command.back() << disposition;
      }
    }
  }
  // COMMAND gets the disposition that record was given, as it would without
  // record: here the system's list of the signals it ignores.
  for (const bool ignored : {false, true}) {
    ignore_child_signal_ = ignored;
    const Result r =
        Run({"record", "--target", LIBRARY_PATH, "--to", trace, "--", "grep", "^SigIgn:", "/proc/self/status"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const unsigned long long mask = std::strtoull(r.out.substr(r.out.find(':') + 1).c_str(), nullptr, 16);
    EXPECT_EQ((mask >> (SIGCHLD - 1)) & 1, ignored ? 1u : 0u) << r.out;
  }
}

// Two programs recording into one trace at the same time: each call a whole
// line, each process a part of its own, and the whole replays without a
// difference.
TEST_F(BtrvutilTest, TwoProcessesAppendToOneTrace) {
  const std::map<std::string, std::string> env = {{"BTRVUTIL", BTRVUTIL_PATH}};
  const std::string file = Path("ahshnf.btr");
  ASSERT_EQ(Run({MAKE_SAMPLE_PATH, file}, env).exit_status, 0);
  const std::string trace = Path("calls.trace");
  std::vector<pid_t> children;
  for (const char* key : {"0", "1"}) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
      execl(BTRVUTIL_PATH, BTRVUTIL_PATH, "record", "--target", LIBRARY_PATH, "--to", trace.c_str(), "--",
            LIST_RECORDS_PATH, file.c_str(), key, static_cast<char*>(nullptr));
      _exit(127);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string recorded = ReadFile(trace);
  EXPECT_EQ(CallLines(recorded).size(), 106u);
  std::set<std::string> processes;
  for (const std::string& call : CallLines(recorded)) processes.insert(call.substr(0, call.find(" pid=")));
  EXPECT_EQ(processes.size(), 2u);
  const Result r = Run({"replay", trace, "--via", LIBRARY_PATH});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "106 calls, 0 differences\n");
}

// Two programs' calls interleaved in one trace, each on its own block 1:
// replay keeps them apart by the recording process, even when the system
// gave both the same pid; had it one process only, the second open would
// meet a block already open.
TEST_F(BtrvutilTest, ReplayKeepsEachProcessOnItsOwnBlocks) {
  const std::map<std::string, std::string> env = {{"BTRVUTIL", BTRVUTIL_PATH}};
  const std::string file = Path("ahshnf.btr");
  ASSERT_EQ(Run({MAKE_SAMPLE_PATH, file}, env).exit_status, 0);
  std::vector<std::vector<std::string>> parts;
  for (const std::string key : {"1", "0"}) {
    const std::string trace = Path("part" + key + ".trace");
    const Result r = Run({"record", "--target", LIBRARY_PATH, "--to", trace, "--", LIST_RECORDS_PATH, file, key});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    parts.push_back(CallLines(ReadFile(trace)));
    ASSERT_EQ(parts.back().size(), 53u);
  }
  // "call proc=ID pid=PID ..."
  const auto field = [](const std::string& line, const std::string& name) {
    const std::size_t at = line.find(" " + name + "=") + name.size() + 2;
    return line.substr(at, line.find(' ', at) - at);
  };
  const std::string proc_a = field(parts[0][0], "proc"), pid_a = field(parts[0][0], "pid");
  const std::string proc_b = field(parts[1][0], "proc"), pid_b = field(parts[1][0], "pid");
  ASSERT_NE(proc_a, proc_b);
  const auto merged = [&](const std::string& proc_b_as) {
    std::string trace = "wbtrv32-call-trace 2\n";
    for (std::size_t i = 0; i < 53; ++i) {
      std::string b = parts[1][i];
      b.replace(b.find(" pid=" + pid_b + " "), pid_b.size() + 6, " pid=" + pid_a + " ");
      b.replace(b.find("proc=" + proc_b), proc_b.size() + 5, "proc=" + proc_b_as);
      trace += parts[0][i] + "\n" + b + "\n";
    }
    WriteFile(Path("merged.trace"), trace);
    return Run({"replay", Path("merged.trace"), "--via", LIBRARY_PATH});
  };
  Result r = merged(proc_b);  // one pid, two processes
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "106 calls, 0 differences\n");
  r = merged(proc_a);  // one process as far as the trace tells
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("call 2 (line 3, op 0): status: recorded 0 (success), replayed 104"), std::string::npos)
      << r.out;
}

// Without a target, every call answers 401 and the trace says why.
TEST_F(BtrvutilTest, RecorderWithoutTargetAnswersNoTarget) {
  const std::string recorder_dir = fs::path(RECORDER_PATH).parent_path().string();
  struct Case {
    std::string target;  // "" leaves WBTRV32_RECORD_TARGET unset
    std::string why;
  };
  const std::vector<Case> cases = {
      {"", ": no target: WBTRV32_RECORD_TARGET is not set; every call answers status 401\n"},
      {Path("none.so"), ": no target: " + Path("none.so") + ": cannot load the library: "},
      {RECORDER_PATH, std::string(": no target: ") + RECORDER_PATH + ": this is the recorder itself"},
  };
  for (const Case& c : cases) {
    const std::string trace = Path("calls.trace");
    fs::remove(trace);
    std::map<std::string, std::string> env = {{"LD_LIBRARY_PATH", recorder_dir}, {"WBTRV32_RECORD_TO", trace}};
    if (!c.target.empty()) env["WBTRV32_RECORD_TARGET"] = c.target;
    const Result r = Run({LIST_RECORDS_PATH, "any.btr", "1"}, env);
    EXPECT_EQ(r.exit_status, 1) << c.target;
    EXPECT_NE(r.err.find("status 401 (the call recorder has no target library"), std::string::npos) << r.err;
    const std::string recorded = ReadFile(trace);
    EXPECT_NE(recorded.find(c.why), std::string::npos) << recorded;
    const std::vector<std::string> calls = CallLines(recorded);
    ASSERT_EQ(calls.size(), 2u) << recorded;
    EXPECT_NE(calls[0].find(" op=0 "), std::string::npos);
    EXPECT_NE(calls[0].find(" => status=401 "), std::string::npos);
  }
}

TEST_F(BtrvutilTest, SampleBuildsAndChecksClean) {
  const std::map<std::string, std::string> env = {{"BTRVUTIL", BTRVUTIL_PATH}};
  const std::string file = Path("ahshnf.btr");
  Result r = Run({MAKE_SAMPLE_PATH, file}, env);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  r = Run({"check", file});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, file + ": ok\n");
  r = Run({"stat", file});
  EXPECT_NE(r.out.find("records        50\n"), std::string::npos) << r.out;

  // Never over an existing file.
  const std::string before = ReadFile(file);
  r = Run({MAKE_SAMPLE_PATH, file}, env);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_TRUE(ReadFile(file) == before);

  // Key 1's first record, as the program reads it, and the record whose
  // name runs from TextA into TextB: bytes 20-71 unchanged from the source.
  r = Run({"dump", file, "--key", "1", "--format", "fixed"});
  ASSERT_EQ(r.out.size(), 50u * 96u);
  EXPECT_EQ(r.out.substr(0, 14), "011002C0001014");
  const std::size_t crossing = r.out.find("C0001035");
  ASSERT_NE(crossing, std::string::npos);
  const std::string record = r.out.substr(crossing - 6, 96);
  EXPECT_EQ(record.substr(41, 4), "\x8E\x96\x96\xB1");  // 事 at 41-42, 務 at 43-44
}

}  // namespace

// ---- show --------------------------------------------------------------------

// show on the recorded run of the README's example program over the sample:
// every call a line in words, each record with its name as text, in the
// order of key 1 that dump gives.
TEST_F(BtrvutilTest, ShowPrintsARecordedRunReadably) {
  const std::map<std::string, std::string> env = {{"BTRVUTIL", BTRVUTIL_PATH}};
  const std::string file = Path("ahshnf.btr");
  ASSERT_EQ(Run({MAKE_SAMPLE_PATH, file}, env).exit_status, 0);
  const std::string trace = Path("calls.trace");
  ASSERT_EQ(Run({"record", "--target", LIBRARY_PATH, "--to", trace, "--", LIST_RECORDS_PATH, file, "1"}).exit_status,
            0);
  // The names (bytes 20-71), as dump writes them in UTF-8.
  Result r = Run({"dump", file, "--key", "1", "--format", "tsv", "--field", "20:52"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> names;
  for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1)
    names.push_back(r.out.substr(at, r.out.find('\n', at) - at));
  ASSERT_EQ(names.size(), 50u);

  r = Run({"show", trace, "--field", "0:6", "--field", "20:52"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1)
    lines.push_back(r.out.substr(at, r.out.find('\n', at) - at));
  ASSERT_EQ(lines.size(), 1 + 53 + 4u) << r.out;  // a comment, the calls, the summary
  EXPECT_EQ(lines[0].substr(0, 13), "  #  process ");
  const auto call = [&](int n) { return lines[static_cast<std::size_t>(n)]; };
  EXPECT_NE(call(1).find("  1  pid "), std::string::npos);
  EXPECT_NE(call(1).find("  open       key 0  block 1  path \"" + file + "\"  → 0 (success)"), std::string::npos)
      << call(1);
  for (int i = 0; i < 50; ++i) {
    const std::string& line = call(2 + i);
    EXPECT_NE(line.find(i == 0 ? "  get first  key 1  block 1  → 0 (success)  96 bytes  key \""
                               : "  get next   key 1  block 1  → 0 (success)  96 bytes  key \""),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\" | \"" + names[static_cast<std::size_t>(i)] + "\""), std::string::npos)
        << line << "\nexpected " << names[static_cast<std::size_t>(i)];
  }
  EXPECT_NE(call(52).find("  get next   key 1  block 1  → 9 (no further record in the order of the key)"),
            std::string::npos);
  EXPECT_NE(call(53).find("  close      key 0  block 1  → 0 (success)"), std::string::npos);
  EXPECT_EQ(lines[54], "-- 53 calls, 1 process");
  EXPECT_EQ(lines[55], "   by operation: open: 1, close: 1, get next: 50, get first: 1");
}

// show reads every trace it is given in turn; a damaged line is shown where
// it stands, the rest read on, and the exit status is 1 with the first
// damaged line named on stderr; every trace is opened before any output.
TEST_F(BtrvutilTest, ShowReadsPastDamageAndNamesIt) {
  const std::string call =
      "call proc=0000000000000001 pid=7 op=1 keynum=0 pos=1 klen=0 len=0 data=~ key=~ => "
      "status=0 len=0 data=~ key=~\n";
  WriteFile(Path("a.trace"), "wbtrv32-call-trace 2\n" + call + "call proc=1 op=x\n" + call + "call\n");
  WriteFile(Path("b.trace"), "wbtrv32-call-trace 2\n" + call);
  WriteFile(Path("text"), "hello\n");

  Result r = Run({"show", Path("a.trace"), Path("text"), Path("b.trace")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, " ==  " + Path("a.trace") +
                       "\n"
                       "  1  pid 7  close      key 0  block 1  → 0 (success)\n"
                       "  !  line 3: expected 'pid=' at word 3\n"
                       "  2  pid 7  close      key 0  block 1  → 0 (success)\n"
                       "  !  line 5: 'proc=' missing\n"
                       " ==  " +
                       Path("text") +
                       "\n"
                       "  !  line 1: not a call trace (the first line must be 'wbtrv32-call-trace 2')\n"
                       " ==  " +
                       Path("b.trace") +
                       "\n"
                       "  3  pid 7  close      key 0  block 1  → 0 (success)\n"
                       "-- 3 calls, 1 process, 3 damaged lines\n"
                       "   by operation: close: 3\n"
                       "   by status: 0 (success): 3\n"
                       "   pid 7 (id 0000000000000001): 3 calls\n");
  EXPECT_EQ(r.err, "btrvutil show: " + Path("a.trace") +
                       ": line 3: expected 'pid=' at word 3 (and 2 more lines that could not be read, shown with "
                       "'!')\n");

  const std::vector<FailureCase> cases = {
      {{"show", Path("b.trace"), Path("missing.trace")},
       1,
       "btrvutil show: " + Path("missing.trace") + ": cannot read it: No such file or directory\n"},
      {{"show", Path("b.trace"), "--calls", "0"}, 2, "btrvutil show: --calls: expected N, N-M, N- or -M"},
      {{"show", Path("b.trace"), "--calls", "5-2"}, 2, "btrvutil show: --calls: expected N, N-M, N- or -M"},
      {{"show", Path("b.trace"), "--op", "insert"},
       2,
       "btrvutil show: --op: expected open, close, get-first, get-next or a code 0-65535, got 'insert'\n"},
      {{"show", Path("b.trace"), "--field", "4"}, 2, "btrvutil show: --field: "},
      {{"show", Path("b.trace"), "--status", "40000"}, 2, "btrvutil show: --status: "},
      {{"show"}, 2, "btrvutil show: TRACE is required"},
  };
  // Output that cannot be written: a short one fails at the end, a long one
  // (beyond stdio's buffer) where it fails, without reading on.
  std::string many = "wbtrv32-call-trace 2\n";
  for (int i = 0; i < 2000; ++i) many += call;
  WriteFile(Path("many.trace"), many);
  for (const char* name : {"b.trace", "many.trace"}) {
    r = Run({"show", Path(name)}, {}, "/dev/full");
    EXPECT_EQ(r.exit_status, 1) << name;
    EXPECT_EQ(r.err, "btrvutil show: cannot write to stdout: No space left on device\n") << name;
  }
  for (const FailureCase& c : cases) {
    r = Run(c.args);
    EXPECT_EQ(r.exit_status, c.exit_status) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    ExpectOneLine(r, c.args.back());
  }
}
