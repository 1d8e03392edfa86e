// btrvutil's commands run in this process on real files, through FaultEnv:
// the system fails where a test says (a full disk, a failed flush, rename
// or read), which no test could arrange with the real system alone.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/command.h"
#include "system/fault_env.h"
#include "temp_files.h"

namespace btrvutil {
namespace {

using Op = FaultEnv::Op;
using btrv_test::ListDir;
using btrv_test::ReadBytes;
using btrv_test::TempDir;
using btrv_test::WriteBytes;

struct Outcome {
  int exit_status = -1;
  std::string err;  // what btrvutil wrote to stderr
};

// btrvutil ARGS... through `env`.
Outcome Btrvutil(Env* env, std::vector<std::string> args) {
  args.insert(args.begin(), "btrvutil");
  std::FILE* err = std::tmpfile();
  Outcome run;
  run.exit_status = RunBtrvutil(env, args, err);
  std::rewind(err);
  for (int c; (c = std::fgetc(err)) != EOF;) run.err.push_back(static_cast<char>(c));
  std::fclose(err);
  return run;
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample, as scripts/make-sample builds it.
    const Outcome create = Btrvutil(Env::Default(), {"create", file_, "--record-length", "96", "--key", "6:8", "0:6:dup"});
    ASSERT_EQ(create.exit_status, 0) << create.err;
    const Outcome load = Btrvutil(Env::Default(), {"load", file_, SAMPLE_DIR "/customers.tsv", "--format", "tsv", "--field",
                                               "0:6", "6:8", "14:6", "20:52"});
    ASSERT_EQ(load.exit_status, 0) << load.err;
  }

  TempDir dir_;
  const std::string file_ = dir_.File("ahshnf.btr");
  const std::string output_ = dir_.File("out.fixed");
  FaultEnv env_{Env::Default()};
};

std::string Names(const std::vector<Op>& ops) {
  std::string text;
  for (Op op : ops) text += std::string(text.empty() ? "" : ", ") + FaultEnv::Name(op);
  return text;
}

// The output is flushed to the disk before it is renamed into place, and its
// folder after: once export says so, the records survive a crash. Once per
// file, not once per write.
TEST_F(CommandsTest, ExportFlushesTheOutputThenRenamesItThenFlushesItsFolder) {
  WriteBytes(output_, "earlier");
  const Outcome run = Btrvutil(&env_, {"export", file_, output_, "--via", LIBRARY_PATH});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(ReadBytes(output_).size(), 50u * 96u);

  std::vector<Op> commit;
  for (Op op : env_.calls()) {
    if (op == Op::kSync || op == Op::kClose || op == Op::kRenameFile || op == Op::kSyncFolder) commit.push_back(op);
  }
  EXPECT_EQ(commit, (std::vector<Op>{Op::kSync, Op::kClose, Op::kRenameFile, Op::kSyncFolder})) << Names(commit);
}

// A failure at any step of writing and committing the output leaves OUTPUT
// byte for byte as it was, leaves nothing beside it, and says which step
// failed. Only a failed flush of the folder comes after OUTPUT is replaced:
// it is said all the same.
TEST_F(CommandsTest, AFailureAtTheEndLeavesOutputAsItWasAndNamesTheStep) {
  struct Case {
    const char* what;
    Op op;
    FaultEnv::Fault fault;
    std::string step;  // after "OUTPUT: "
    bool replaced = false;
  };
  FaultEnv::Fault full;
  full.error = "No space left on device";
  FaultEnv::Fault short_write = full;
  short_write.written = 1000;  // the first 1000 bytes of the records land
  FaultEnv::Fault io;
  const std::vector<Case> cases = {
      {"no room for the file beside it", Op::kCreateBeside, full,
       "cannot create a file beside it: No space left on device"},
      {"a full disk", Op::kWrite, full, "write error: No space left on device"},
      {"a short write", Op::kWrite, short_write, "write error: No space left on device"},
      {"a failed flush", Op::kSync, io, "cannot flush it to disk: Input/output error"},
      {"a failed close", Op::kClose, io, "cannot close it: Input/output error"},
      {"a failed rename", Op::kRenameFile, io, "cannot replace it: Input/output error"},
      {"a failed flush of the folder", Op::kSyncFolder, io,
       "replaced, but its folder could not be flushed to disk (the new file may not survive a crash): "
       "Input/output error",
       true},
  };
  WriteBytes(output_, "earlier");
  const std::vector<std::string> files = ListDir(dir_.path());
  for (const Case& c : cases) {
    FaultEnv env(Env::Default());
    env.Fail(c.op, 1, c.fault, true);
    const Outcome run = Btrvutil(&env, {"export", file_, output_, "--via", LIBRARY_PATH});
    EXPECT_EQ(run.exit_status, 1) << c.what;
    EXPECT_EQ(run.err, "btrvutil export: " + output_ + ": " + c.step + "\n") << c.what;
    EXPECT_EQ(ListDir(dir_.path()), files) << c.what;
    if (c.replaced) {
      EXPECT_EQ(ReadBytes(output_).size(), 50u * 96u) << c.what;
      WriteBytes(output_, "earlier");
    } else {
      EXPECT_TRUE(ReadBytes(output_) == "earlier") << c.what;
    }
  }
}

// A trace that cannot be read to its end stops the replay at the line the
// read failed in: exit 2, one line, and the calls before it were made.
TEST_F(CommandsTest, AReadErrorInTheTraceStopsReplayAtItsLine) {
  // More than one read's worth of calls (a close of a block never opened).
  const std::string call = "call pid=1 op=1 keynum=0 pos=1 klen=0 len=0 data= key= => status=103 len=0 data= key=\n";
  std::string trace = "wbtrv32-call-trace 1\n";
  while (trace.size() < (3u << 20)) trace += call;
  const std::string path = dir_.File("calls.trace");
  WriteBytes(path, trace);
  // The first read fails at line 1; the second inside the file, at the
  // line that the first read did not finish.
  for (const int nth_read : {1, 2}) {
    FaultEnv env(Env::Default());
    env.Fail(Op::kRead, nth_read, {});
    const Outcome run = Btrvutil(&env, {"replay", path, "--via", LIBRARY_PATH});
    EXPECT_EQ(run.exit_status, 2) << nth_read;
    const std::string start = "btrvutil replay: " + path + ": line ";
    const std::string end = ": read error: Input/output error\n";
    ASSERT_EQ(run.err.substr(0, start.size()), start) << run.err;
    ASSERT_GE(run.err.size(), start.size() + end.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - end.size()), end) << run.err;
    const long line = std::atol(run.err.c_str() + start.size());
    if (nth_read == 1) {
      EXPECT_EQ(line, 1) << run.err;
    } else {
      EXPECT_GT(line, 2) << run.err;
      EXPECT_LT(line, static_cast<long>(trace.size() / call.size())) << run.err;
    }
  }
}

// A read error in load's INPUT names INPUT once (and, for TSV, the line it
// stopped at), and leaves FILE as it was.
TEST_F(CommandsTest, AReadErrorInLoadsInputNamesItOnce) {
  const std::string input = dir_.File("in.data");
  WriteBytes(input, ReadBytes(SAMPLE_DIR "/customers.tsv"));
  const std::string data = ReadBytes(file_);
  struct Case {
    std::vector<std::string> format;
    std::string err;  // after "btrvutil load: INPUT: "
  };
  const std::vector<Case> cases = {
      {{"--format", "fixed"}, "read error: Input/output error"},
      {{"--format", "tsv", "--field", "0:6", "6:8", "14:6", "20:52"}, "line 1: read error: Input/output error"},
  };
  for (const Case& c : cases) {
    FaultEnv env(Env::Default());
    env.Fail(Op::kRead, 1, {});
    std::vector<std::string> args = {"load", file_, input};
    args.insert(args.end(), c.format.begin(), c.format.end());
    const Outcome run = Btrvutil(&env, args);
    EXPECT_EQ(run.exit_status, 1) << c.format[1];
    EXPECT_EQ(run.err, "btrvutil load: " + input + ": " + c.err + "; " + file_ + " unchanged\n") << c.format[1];
    EXPECT_TRUE(ReadBytes(file_) == data) << c.format[1];
  }
}

// A fault that nobody foresaw (here: no memory left where the system is
// asked for something) ends the command with one line and exit 1, never an
// abort.
TEST_F(CommandsTest, AnExceptionNobodyForesawIsOneLine) {
  struct Case {
    std::vector<std::string> args;
    Op op;
    std::string err;
  };
  const std::string trace = dir_.File("calls.trace");
  WriteBytes(trace, "wbtrv32-call-trace 1\n");
  const std::vector<Case> cases = {
      {{"replay", trace, "--via", LIBRARY_PATH}, Op::kRead, "btrvutil replay: out of memory\n"},
      {{"load", file_, SAMPLE_DIR "/customers.tsv", "--format", "fixed"}, Op::kRead,
       "btrvutil load: out of memory\n"},
      {{"export", file_, output_, "--via", LIBRARY_PATH}, Op::kRenameFile, "btrvutil export: out of memory\n"},
  };
  const std::string data = ReadBytes(file_);
  const std::vector<std::string> files = ListDir(dir_.path());
  for (const Case& c : cases) {
    FaultEnv env(Env::Default());
    FaultEnv::Fault fault;
    fault.throws = true;
    env.Fail(c.op, 1, fault);
    const Outcome run = Btrvutil(&env, c.args);
    EXPECT_EQ(run.exit_status, 1) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
    EXPECT_TRUE(ReadBytes(file_) == data) << c.args[0];
    // Neither an output nor a half-written file beside one.
    EXPECT_EQ(ListDir(dir_.path()), files) << c.args[0];
  }
}

// `count` records of the sample's shape that the sample does not hold
// (customer numbers X0000001...), back to back: a fixed input for load.
std::string NewRecords(int count) {
  std::string bytes;
  for (int i = 1; i <= count; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "X%07d", i % 10000000);
    std::string record(96, ' ');
    record.replace(0, 6, "131010");
    record.replace(6, 8, key);
    bytes += record;
  }
  return bytes;
}

// load and create --force write FILE through the one commit path that
// export's OUTPUT takes: the same steps in the same order, and a failure
// at any of them says the same. Until the rename FILE is as it was and
// says so; a failed flush of the folder comes after it: then the message
// says what is in FILE and never "unchanged", so that a load is not tried
// again (it would add the records twice).
TEST_F(CommandsTest, LoadAndCreateCommitAsExportDoes) {
  const std::string input = dir_.File("new.fixed");
  WriteBytes(input, NewRecords(3));
  const std::vector<std::string> load = {"load", file_, input, "--format", "fixed"};
  const std::vector<std::string> create = {"create", file_, "--record-length", "96", "--key", "6:8", "0:6:dup",
                                           "--force"};
  const std::string io = "status 208 (input/output error): " + file_ + ": ";
  struct Case {
    const std::vector<std::string>* args;
    Op op;
    std::string err;  // after "btrvutil COMMAND: "
    bool replaced = false;
  };
  const std::vector<Case> cases = {
      {&load, Op::kCreateBeside,
       file_ + ": " + io + "cannot create a file beside it: Input/output error; " + file_ + " unchanged"},
      {&load, Op::kSync, file_ + ": " + io + "cannot flush it to disk: Input/output error; " + file_ + " unchanged"},
      {&load, Op::kClose, file_ + ": " + io + "cannot close it: Input/output error; " + file_ + " unchanged"},
      {&load, Op::kRenameFile, file_ + ": " + io + "cannot replace it: Input/output error; " + file_ + " unchanged"},
      {&load, Op::kSyncFolder,
       file_ + ": 3 records loaded, but not made durable: " + io +
           "replaced, but its folder could not be flushed to disk (the new file may not survive a crash): "
           "Input/output error",
       true},
      {&create, Op::kCreateBeside, file_ + ": " + io + "cannot create a file beside it: Input/output error"},
      {&create, Op::kSync, file_ + ": " + io + "cannot flush it to disk: Input/output error"},
      {&create, Op::kRenameFile, file_ + ": " + io + "cannot replace it: Input/output error"},
      {&create, Op::kSyncFolder,
       file_ + ": created, but not made durable: " + io +
           "replaced, but its folder could not be flushed to disk (the new file may not survive a crash): "
           "Input/output error",
       true},
  };
  const std::string before = ReadBytes(file_);
  const std::vector<std::string> files = ListDir(dir_.path());
  for (const Case& c : cases) {
    const std::string label = (*c.args)[0] + ", " + FaultEnv::Name(c.op);
    WriteBytes(file_, before);
    FaultEnv env(Env::Default());
    env.Fail(c.op, 1, {});
    const Outcome run = Btrvutil(&env, *c.args);
    EXPECT_EQ(run.exit_status, 1) << label;
    EXPECT_EQ(run.err, "btrvutil " + (*c.args)[0] + ": " + c.err + "\n") << label;
    EXPECT_EQ(ListDir(dir_.path()), files) << label;
    if (!c.replaced) {
      EXPECT_TRUE(ReadBytes(file_) == before) << label;
      continue;
    }
    const Outcome stat = Btrvutil(Env::Default(), {"check", file_});
    EXPECT_EQ(stat.exit_status, 0) << label << ": " << stat.err;
    std::vector<Op> commit;
    for (Op op : env.calls()) {
      if (op == Op::kSync || op == Op::kClose || op == Op::kRenameFile || op == Op::kSyncFolder) commit.push_back(op);
    }
    EXPECT_EQ(commit, (std::vector<Op>{Op::kSync, Op::kClose, Op::kRenameFile, Op::kSyncFolder}))
        << label << ": " << Names(commit);
  }
}

// A second writer of FILE waits for the first, asking again until the lock
// is free, and then loads; an interrupt while it waits ends it with FILE as
// it was.
TEST_F(CommandsTest, ASecondWriterWaitsForTheLockUntilInterrupted) {
  const std::string input = dir_.File("new.fixed");
  WriteBytes(input, NewRecords(3));
  const std::string before = ReadBytes(file_);
  const std::vector<std::string> files = ListDir(dir_.path());
  FaultEnv::Fault held;
  held.error = "another writer holds it";
  held.code = wbtrv32::Status::Code::kBusy;

  // Held for long, but not for ever: without the interrupt the load
  // would end all the same, and say so.
  FaultEnv interrupted(Env::Default());
  for (int n = 1; n <= 20; ++n) interrupted.Fail(Op::kLockFile, n, held);
  interrupted.Fail(Op::kInterrupted, 3, {});
  Outcome run = Btrvutil(&interrupted, {"load", file_, input, "--format", "fixed"});
  EXPECT_EQ(run.exit_status, 130) << run.err;
  EXPECT_EQ(run.err, "btrvutil load: interrupted; " + file_ + " unchanged\n");
  EXPECT_EQ(interrupted.count(Op::kLockFile), 3);
  EXPECT_EQ(interrupted.farewell(), "btrvutil load: interrupted; " + file_ + " unchanged");
  EXPECT_TRUE(ReadBytes(file_) == before);
  EXPECT_EQ(ListDir(dir_.path()), files);

  FaultEnv waits(Env::Default());
  waits.Fail(Op::kLockFile, 1, held);
  waits.Fail(Op::kLockFile, 2, held);
  run = Btrvutil(&waits, {"load", file_, input, "--format", "fixed"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(waits.count(Op::kLockFile), 3);
  const Outcome stat = Btrvutil(Env::Default(), {"check", file_});
  EXPECT_EQ(stat.exit_status, 0) << stat.err;
  EXPECT_EQ(ListDir(dir_.path()), files);
}

// An interrupt, whenever it comes, ends a load, a create --force or an
// export with exit 130 and one line, and leaves FILE or OUTPUT as it was
// with nothing beside it: the interrupt answers true from its Nth look on,
// for every N up to the looks of a run that is not interrupted.
TEST_F(CommandsTest, AnInterruptAtAnyLookLeavesEverythingAsItWas) {
  const std::string input = dir_.File("new.fixed");
  WriteBytes(input, NewRecords(40));
  WriteBytes(output_, "earlier");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"load", file_, input, "--format", "fixed"}, "btrvutil load: interrupted; " + file_ + " unchanged\n"},
      {{"create", file_, "--record-length", "96", "--key", "6:8", "--force"},
       "btrvutil create: interrupted; " + file_ + " unchanged\n"},
      {{"export", file_, output_, "--via", LIBRARY_PATH}, "btrvutil export: interrupted; " + output_ + " not written\n"},
  };
  const std::string before = ReadBytes(file_);
  const std::vector<std::string> files = ListDir(dir_.path());
  for (const Case& c : cases) {
    FaultEnv counting(Env::Default());
    ASSERT_EQ(Btrvutil(&counting, c.args).exit_status, 0) << c.args[0];
    const int looks = counting.count(Op::kInterrupted);
    ASSERT_GT(looks, 0) << c.args[0];
    WriteBytes(file_, before);
    WriteBytes(output_, "earlier");
    for (int n = 1; n <= looks; ++n) {
      FaultEnv env(Env::Default());
      env.Fail(Op::kInterrupted, n, {});
      const Outcome run = Btrvutil(&env, c.args);
      const std::string label = c.args[0] + ", look " + std::to_string(n) + " of " + std::to_string(looks);
      EXPECT_EQ(run.exit_status, 130) << label << ": " << run.err;
      EXPECT_EQ(run.err, c.err) << label;
      EXPECT_TRUE(ReadBytes(file_) == before) << label;
      EXPECT_TRUE(ReadBytes(output_) == "earlier") << label;
      EXPECT_EQ(ListDir(dir_.path()), files) << label;
    }
  }
}

// Faults due on the same call all take effect: a hook that only watches
// the call does not use up a failure planned for it.
TEST_F(CommandsTest, FaultsDueOnTheSameCallAllTakeEffect) {
  WriteBytes(output_, "earlier");
  FaultEnv env(Env::Default());
  int watched = 0;
  FaultEnv::Fault watch;
  watch.before = [&] { ++watched; };
  watch.fails = false;
  FaultEnv::Fault full;
  full.error = "No space left on device";
  FaultEnv::Fault later = full;
  later.error = "a second failure, not the first";
  env.Fail(Op::kWrite, 1, watch);
  env.Fail(Op::kWrite, 1, full);
  env.Fail(Op::kWrite, 1, later);
  const Outcome run = Btrvutil(&env, {"export", file_, output_, "--via", LIBRARY_PATH});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "btrvutil export: " + output_ + ": write error: No space left on device\n");
  EXPECT_EQ(watched, 1);
  EXPECT_TRUE(ReadBytes(output_) == "earlier");
}

}  // namespace
}  // namespace btrvutil
