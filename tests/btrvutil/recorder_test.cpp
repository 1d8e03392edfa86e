// The call recorder in this process, in front of a stand-in target, with
// FaultEnv under its trace: whatever happens to the trace, the program it
// records gets the answers it would get without it.

#include "recorder/recorder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "calls/call_trace.h"
#include "system/fault_env.h"
#include "temp_files.h"

// Allocations in this program can be made to fail: the countdown, when
// armed, fails the allocation it reaches (per thread). Every form of
// operator new and delete is replaced, so that all of them take memory from
// malloc (or aligned_alloc) and give it back with free: one form left to the
// library (new (std::nothrow), which std::stable_sort's buffer uses, and
// GoogleTest with it) would pair the sanitizer's operator new with this
// file's delete, an alloc-dealloc mismatch. GCC's check takes the replaced
// operator delete's free() for a mismatch wherever it inlines a
// deallocation in this file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local long allocations_until_failure = -1;

void* Allocate(std::size_t size, std::size_t alignment = 0) {
  if (allocations_until_failure > 0 && --allocations_until_failure == 0) throw std::bad_alloc();
  if (size == 0) size = 1;
  void* p = alignment == 0 ? std::malloc(size)
                           : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateOrNull(std::size_t size, std::size_t alignment = 0) noexcept {
  try {
    return Allocate(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::size_t Bytes(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new(std::size_t size, std::align_val_t a) { return Allocate(size, Bytes(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return Allocate(size, Bytes(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, Bytes(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, Bytes(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace btrvutil {
namespace {

using Op = FaultEnv::Op;
using btrv_test::ReadBytes;
using btrv_test::TempDir;

constexpr std::uint16_t kOther = 99;  // an operation outside ours

std::atomic<int> target_calls{0};
Recorder* reentered = nullptr;  // the recorder a target calls back into

// A target that answers as our record manager does: open and close 0; a
// read writes the record "ABCD" and the key "k1" when they fit (else 108,
// 109, nothing written); another operation copies its key into its data.
// With `reentered` set it first makes a call of its own through it.
int16_t WBTRV32_CALLCONV Target(uint16_t op, void*, void* data, int32_t* length, void* key, uint8_t key_length,
                                int8_t) {
  ++target_calls;
  const long armed = allocations_until_failure;  // the target's own allocations never fail
  allocations_until_failure = -1;
  if (Recorder* r = reentered) {
    reentered = nullptr;
    unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
    r->Call(WBTRV32_OP_CLOSE, block, nullptr, nullptr, nullptr, 0, 0);
  }
  int16_t status = 0;
  if (op == WBTRV32_OP_READ_FIRST || op == WBTRV32_OP_READ_NEXT) {
    if (*length < 4) {
      status = 108;
    } else if (key_length < 2) {
      status = 109;
    } else {
      std::memcpy(data, "ABCD", 4);
      *length = 4;
      std::memcpy(key, "k1", 2);
    }
  } else if (op == kOther && data != nullptr && key != nullptr) {
    std::memcpy(data, key, std::min<std::size_t>(key_length, static_cast<std::size_t>(*length)));
  }
  allocations_until_failure = armed;
  return status;
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override { target_calls = 0; }

  std::vector<TracedCall> ReadTrace(std::string* error) {
    std::vector<TracedCall> calls;
    std::unique_ptr<ReadableFile> file;
    const wbtrv32::Status opened = Env::Default()->OpenForReading(trace_, &file);
    if (!opened.ok()) {
      *error = opened.message();
      return calls;
    }
    TraceReader reader(std::move(file));
    TracedCall call;
    while (reader.Next(&call, error)) calls.push_back(call);
    return calls;
  }

  TempDir dir_;
  const std::string trace_ = dir_.File("calls.trace");
};

// The recorder copies what the call may read or write, never more: with a
// huge or stale data length and a key length longer than the key buffer
// (buffers here are exactly as long as the target reads or writes them), it
// reads no byte that the target does not.
TEST_F(RecorderTest, RecordsWhatTheCallMayReadOrWriteAndNoMore) {
  struct Case {
    const char* what;
    std::uint16_t op;
    std::size_t data_size;  // the data buffer's real size
    std::int32_t length;    // what the caller says it is
    std::string key;        // the key buffer's real bytes
    std::uint8_t key_length;
    // What the trace holds: bytes, and whether cut.
    std::size_t data_in;
    bool data_in_cut;
    std::string key_in;
    bool key_in_cut;
    std::string data_out;
    bool data_out_cut;
    std::string key_out;
    bool key_out_cut;
  };
  const std::int32_t stale = 1 << 30;
  const std::string path("a.btr\0", 6);
  const std::vector<Case> cases = {
      {"open with a stale length and a key length past its buffer", WBTRV32_OP_OPEN, 8, stale, path, 255,
       0, true, path, true, "", true, path, true},
      {"open with a path of exactly the key length", WBTRV32_OP_OPEN, 8, 8, "a.btr", 5, 0, true, "a.btr", false,
       "", true, "a.btr", false},
      {"a read with a stale length", WBTRV32_OP_READ_FIRST, 4, stale, "xy", 2, 0, true, "xy", false, "ABCD", false,
       "k1", false},
      {"a read that fails", WBTRV32_OP_READ_NEXT, 2, 2, "xy", 2, 0, true, "xy", false, "", true, "xy", false},
      {"a close", WBTRV32_OP_CLOSE, 3, 3, "xyz", 3, 0, true, "", true, "", true, "", true},
      {"another operation: all of both, the data at most 65535 bytes", kOther, 70000, 70000, "abc", 3, 65535,
       true, "abc", false, "abc", true, "abc", false},
  };
  for (const Case& c : cases) {
    std::remove(trace_.c_str());
    Recorder recorder(Env::Default(), &Target, "target stand-in", trace_);
    std::vector<char> data(c.data_size, 'd');
    std::vector<char> key(c.key.begin(), c.key.end());
    unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
    std::int32_t length = c.length;
    recorder.Call(c.op, block, data.data(), &length, key.data(), c.key_length, 0);
    std::string error;
    const std::vector<TracedCall> calls = ReadTrace(&error);
    ASSERT_EQ(calls.size(), 1u) << c.what << ": " << error;
    const TracedCall& call = calls[0];
    EXPECT_EQ(call.length_in, c.length) << c.what;
    EXPECT_EQ(call.data_in.size(), c.data_in) << c.what;
    EXPECT_EQ(call.data_in_cut, c.data_in_cut) << c.what;
    EXPECT_EQ(call.key_in, c.key_in) << c.what;
    EXPECT_EQ(call.key_in_cut, c.key_in_cut) << c.what;
    EXPECT_EQ(call.data_out.substr(0, 3), c.data_out.substr(0, 3)) << c.what;
    EXPECT_EQ(call.data_out_cut, c.data_out_cut) << c.what;
    EXPECT_EQ(call.key_out, c.key_out) << c.what;
    EXPECT_EQ(call.key_out_cut, c.key_out_cut) << c.what;
  }
}

// A trace that cannot be written (a full disk, a line cut short, no memory)
// loses calls, never changes one: each call is passed on and answers its
// own status. No two calls share a line, and the trace says where calls
// are missing; the reader stops there.
TEST_F(RecorderTest, AFailingTraceNeverChangesAStatusAndSaysWhereCallsAreMissing) {
  struct Case {
    const char* what;
    FaultEnv::Fault fault;
    int failing;         // the appends that fail, from the second on
    std::string error;   // where the reader stops
  };
  FaultEnv::Fault full;
  full.error = "No space left on device";
  FaultEnv::Fault cut = full;
  cut.written = 20;
  FaultEnv::Fault throws;
  throws.throws = true;
  const std::vector<Case> cases = {
      {"a full disk for two calls", full, 2,
       "line 4: 2 calls of process " + std::to_string(getpid()) + " were not recorded here"},
      {"a line cut short", cut, 1, "line 4: "},
      {"an exception", throws, 1,
       "line 4: 1 calls of process " + std::to_string(getpid()) + " were not recorded here"},
  };
  for (const Case& c : cases) {
    std::remove(trace_.c_str());
    FaultEnv env(Env::Default());
    for (int i = 0; i < c.failing; ++i) env.Fail(Op::kAppend, 2 + i, c.fault);
    Recorder recorder(&env, &Target, "target stand-in", trace_);
    target_calls = 0;
    unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
    char data[8];
    char key[2];
    std::vector<int16_t> statuses;
    for (std::int32_t length : {8, 2, 8, 2, 8}) {  // answers 0, 108, 0, 108, 0
      statuses.push_back(recorder.Call(WBTRV32_OP_READ_FIRST, block, data, &length, key, 2, 0));
    }
    EXPECT_EQ(statuses, (std::vector<int16_t>{0, 108, 0, 108, 0})) << c.what;
    EXPECT_EQ(target_calls, 5) << c.what;

    std::string error;
    EXPECT_EQ(ReadTrace(&error).size(), 1u) << c.what;
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what << ": " << error;
    // Every line is a call, a lost line, a header or a cut line alone.
    const std::string text = ReadBytes(trace_);
    std::size_t calls = 0;
    for (std::size_t at = text.find("call proc="); at != std::string::npos; at = text.find("call proc=", at + 1)) {
      EXPECT_TRUE(at == 0 || text[at - 1] == '\n') << c.what << ": two calls glued at byte " << at;
      ++calls;
    }
    EXPECT_EQ(calls, 5u - c.failing + (c.fault.written > 0 ? 1 : 0)) << c.what;
    EXPECT_NE(text.find("\nlost proc="), std::string::npos) << c.what;
  }
}

// An allocation that fails anywhere in the recorder's own work leaves the
// call as it would be without the recorder: made once, its status answered.
TEST_F(RecorderTest, AFailedAllocationNeverChangesAStatus) {
  Recorder recorder(Env::Default(), &Target, "target stand-in", trace_);
  unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
  bool failed_somewhere = true;
  for (long nth = 1; failed_somewhere; ++nth) {
    char data[8] = {};
    char key[2] = {};
    std::int32_t length = 8;
    target_calls = 0;
    allocations_until_failure = nth;
    const int16_t status = recorder.Call(WBTRV32_OP_READ_FIRST, block, data, &length, key, 2, 0);
    failed_somewhere = allocations_until_failure == 0;  // else the call needed fewer than nth
    allocations_until_failure = -1;
    EXPECT_EQ(status, 0) << "allocation " << nth;
    EXPECT_EQ(target_calls, 1) << "allocation " << nth;
    EXPECT_EQ(length, 4) << "allocation " << nth;
    EXPECT_EQ(std::string(data, 4), "ABCD") << "allocation " << nth;
    ASSERT_LT(nth, 1000) << "the recorder allocates without end";
  }
}

// A target that calls BTRCALL while it runs one may reach the recorder (the
// global scope, a DLL of the same name): that call is passed on to the
// target, and only the outer call is recorded.
TEST_F(RecorderTest, ACallTheTargetMakesIsPassedOnAndRecordedOnce) {
  Recorder recorder(Env::Default(), &Target, "target stand-in", trace_);
  reentered = &recorder;
  unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
  char data[8];
  char key[2];
  std::int32_t length = 8;
  EXPECT_EQ(recorder.Call(WBTRV32_OP_READ_FIRST, block, data, &length, key, 2, 0), 0);
  EXPECT_EQ(reentered, nullptr);
  EXPECT_EQ(target_calls, 2);
  std::string error;
  const std::vector<TracedCall> calls = ReadTrace(&error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, WBTRV32_OP_READ_FIRST);
}

// Several threads of one program, each on its blocks: every call is one
// whole line, each block has a number of its own, and each block's calls
// come in the order its thread made them.
TEST_F(RecorderTest, ThreadsRecordWholeLinesInTheirOwnOrder) {
  Recorder recorder(Env::Default(), &Target, "target stand-in", trace_);
  constexpr int kThreads = 4;
  constexpr int kCalls = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&recorder] {
      unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
      for (int i = 0; i < kCalls; ++i) {
        char data[4] = {};
        char key[4];
        std::memcpy(key, &i, sizeof i);
        std::int32_t length = 4;
        EXPECT_EQ(recorder.Call(kOther, block, data, &length, key, 4, 0), 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string error;
  const std::vector<TracedCall> calls = ReadTrace(&error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(calls.size(), std::size_t{kThreads * kCalls});
  std::map<std::uint32_t, int> next;  // block number -> the counter due
  for (const TracedCall& call : calls) {
    int counter = -1;
    std::memcpy(&counter, call.key_in.data(), sizeof counter);
    EXPECT_EQ(counter, next[call.position]++) << "block " << call.position;
    EXPECT_EQ(call.data_out, call.key_in);
  }
  EXPECT_EQ(next.size(), std::size_t{kThreads});
}

Recorder* forking_recorder = nullptr;
void StartChildProcess() {
  if (forking_recorder != nullptr) forking_recorder->StartChildProcess();
}

// A child made by fork records as a process of its own, with its own block
// numbers, and is not held up by a lock that a thread of its parent held
// at the fork: here one is writing the trace at that moment.
TEST_F(RecorderTest, AForkedChildRecordsAsAProcessOfItsOwn) {
  FaultEnv env(Env::Default());
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false, released = false;
  FaultEnv::Fault hold;  // the second append waits, holding the recorder's lock
  hold.fails = false;
  hold.before = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    writing = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  env.Fail(Op::kAppend, 2, hold);
  Recorder recorder(&env, &Target, "target stand-in", trace_);
  forking_recorder = &recorder;
  env.AtFork(&StartChildProcess);

  unsigned char parents[WBTRV32_POSITION_BLOCK_SIZE] = {};
  unsigned char other[WBTRV32_POSITION_BLOCK_SIZE] = {};
  auto close = [&recorder](unsigned char* block) {
    return recorder.Call(WBTRV32_OP_CLOSE, block, nullptr, nullptr, nullptr, 0, 0);
  };
  close(parents);
  std::thread writer([&] { close(parents); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return writing; });
  }
  const pid_t child = fork();
  if (child == 0) {
    // The parent's other block first: block 1 of the child's own.
    close(other);
    close(parents);
    _exit(0);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  writer.join();
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(other);
  forking_recorder = nullptr;

  std::string error;
  const std::vector<TracedCall> calls = ReadTrace(&error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(calls.size(), 5u);
  std::map<std::uint64_t, std::vector<std::uint32_t>> blocks;  // process -> block numbers
  std::map<std::uint64_t, std::uint64_t> pids;
  for (const TracedCall& call : calls) {
    blocks[call.process].push_back(call.position);
    pids[call.process] = call.pid;
  }
  ASSERT_EQ(blocks.size(), 2u);
  const std::uint64_t parent_id = calls.front().process;
  EXPECT_EQ(pids[parent_id], static_cast<std::uint64_t>(getpid()));
  EXPECT_EQ(blocks[parent_id], (std::vector<std::uint32_t>{1, 1, 2}));
  for (const auto& [process, numbers] : blocks) {
    if (process == parent_id) continue;
    EXPECT_EQ(pids[process], static_cast<std::uint64_t>(child));
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2}));
  }
  // Each process's part begins with its own version line and comment.
  const std::string text = ReadBytes(trace_);
  EXPECT_NE(text.find("# process " + std::to_string(child) + " (id "), std::string::npos) << text;
}

}  // namespace
}  // namespace btrvutil
