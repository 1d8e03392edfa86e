#include "recorder/recorder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "calls/call_trace.h"
#include "wbtrv32/wbtrv32.h"

namespace btrvutil {
namespace {

// The most of a data buffer the recorder copies: the longest record that a
// 16-bit length describes. A longer length is a stale or wrong one.
constexpr std::size_t kMaxCopied = 65535;

// How deep this thread is inside the target: a call made from within it is
// the target's own.
thread_local int inside_target = 0;

struct InsideTarget {
  InsideTarget() { ++inside_target; }
  ~InsideTarget() { --inside_target; }
};

// Text that goes into a comment line: control characters become '?'.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return line;
}

bool IsOpen(std::uint16_t op) { return op == WBTRV32_OP_OPEN; }
bool IsClose(std::uint16_t op) { return op == WBTRV32_OP_CLOSE; }
bool IsRead(std::uint16_t op) {
  return op == WBTRV32_OP_READ_FIRST || op == WBTRV32_OP_READ_NEXT;
}

}  // namespace

// One recording process: the parent's until a fork, then the child's own.
struct Recorder::Process {
  Process(std::uint64_t id_, std::uint64_t pid_) : id(id_), pid(pid_) {}

  const std::uint64_t id;   // random: a pid is reused, this is not
  const std::uint64_t pid;  // for people
  std::mutex mutex;
  // Guarded by `mutex`:
  bool header_written = false;
  bool cut = false;  // the last append stopped inside a line
  std::unordered_map<const void*, std::uint32_t> positions;
  // Calls not recorded since the last one that was.
  std::atomic<std::uint64_t> lost{0};
};

Recorder::Recorder(Env* env, BtrcallFunction target, std::string target_text,
                   const std::string& trace_path)
    : env_(env),
      target_(target),
      target_text_(std::move(target_text)),
      trace_path_(trace_path),
      process_(new Process(env->RandomNumber(), env->ProcessId())) {
  if (trace_path.empty()) return;
  // The program goes on unrecorded; one line at its first call says why.
  const wbtrv32::Status s = env->OpenForAppending(trace_path, &trace_);
  if (!s.ok())
    open_error_ = OneLine(trace_path + ": cannot open for appending: " +
                          s.message());
}

// A process that a fork left behind in the child is not freed there: a
// thread of the parent may have been using it.
Recorder::~Recorder() { delete process_.load(); }

std::unique_ptr<Recorder> Recorder::FromEnvironment(Env* env,
                                                    BtrcallFunction self) {
  const std::string no_target =
      "; every call answers status " + std::to_string(WBTRV32_STATUS_NO_TARGET);
  const std::string target = env->GetVariable("WBTRV32_RECORD_TARGET");
  std::unique_ptr<BtrcallLibrary> library;
  std::string text;
  if (target.empty()) {
    text = "no target: WBTRV32_RECORD_TARGET is not set" + no_target;
  } else if (!env->LoadBtrcallLibrary(target, &library, &text)) {
    text = "no target: " + text + no_target;
  } else if (library->btrcall() == self) {
    library.reset();
    text = "no target: " + target + ": this is the recorder itself" + no_target;
  } else {
    text = "target " + target;
  }
  auto recorder = std::make_unique<Recorder>(
      env, library ? library->btrcall() : nullptr, OneLine(text),
      env->GetVariable("WBTRV32_RECORD_TO"));
  recorder->library_ = std::move(library);
  return recorder;
}

std::int16_t Recorder::Forward(std::uint16_t operation, void* position_block,
                               void* data_buffer, std::int32_t* data_length,
                               void* key_buffer, std::uint8_t key_length,
                               std::int8_t key_number) {
  if (target_ == nullptr) return WBTRV32_STATUS_NO_TARGET;
  InsideTarget inside;
  return target_(operation, position_block, data_buffer, data_length,
                 key_buffer, key_length, key_number);
}

std::int16_t Recorder::Call(std::uint16_t operation, void* position_block,
                            void* data_buffer, std::int32_t* data_length,
                            void* key_buffer, std::uint8_t key_length,
                            std::int8_t key_number) {
  if (!trace_ || inside_target > 0) {
    if (!trace_ && !open_error_.empty() &&
        !reported_.load(std::memory_order_relaxed)) {
      const ThreadErrors errors = SaveThreadErrors();
      if (!reported_.exchange(true))
        std::fprintf(stderr, "wbtrv32 recorder: %s\n", open_error_.c_str());
      RestoreThreadErrors(errors);
    }
    return Forward(operation, position_block, data_buffer, data_length,
                   key_buffer, key_length, key_number);
  }
  // The caller's errno and last-error value reach the target as the caller
  // left them, and the caller as the target left them: what the recorder
  // does around the call (a trace it cannot write, memory it cannot get)
  // never shows in them.
  const ThreadErrors on_entry = SaveThreadErrors();
  Process* const process = process_.load();
  // One call's record, taken in two halves around the call; without memory
  // for it, the call goes unrecorded.
  //
  // What the call may read or write, before it: an open reads its path (up
  // to its NUL) and nothing else; a read writes the key buffer (whose bytes
  // past the key it leaves as they were) but reads neither; a close reads
  // neither; another operation may read the whole of both (a data buffer up
  // to kMaxCopied).
  std::unique_ptr<TracedCall> copy;
  try {
    copy = std::make_unique<TracedCall>();
    TracedCall& call = *copy;
    call.process = process->id;
    call.pid = process->pid;
    call.operation = operation;
    call.key_number = key_number;
    call.key_length = key_length;
    call.has_length = data_length != nullptr;
    call.length_in = call.has_length ? *data_length : 0;
    call.has_data = data_buffer != nullptr;
    call.has_key = key_buffer != nullptr;
    const std::size_t offered = OfferedDataBytes(call.length_in);
    if (call.has_data) {
      const std::size_t span =
          IsOpen(operation) || IsClose(operation) || IsRead(operation)
              ? 0
              : std::min(offered, kMaxCopied);
      call.data_in.assign(static_cast<const char*>(data_buffer), span);
      call.data_in_cut = span < offered;
    }
    if (call.has_key) {
      std::size_t span = key_length;
      if (IsOpen(operation)) {
        const void* nul = std::memchr(key_buffer, '\0', key_length);
        if (nul != nullptr)
          span = static_cast<const char*>(nul) -
                 static_cast<const char*>(key_buffer) + 1;
      } else if (IsClose(operation)) {
        span = 0;
      }
      call.key_in.assign(static_cast<const char*>(key_buffer), span);
      call.key_in_cut = span < key_length;
    }
  } catch (...) {
    copy.reset();
  }

  RestoreThreadErrors(on_entry);
  const std::int16_t status =
      Forward(operation, position_block, data_buffer, data_length, key_buffer,
              key_length, key_number);
  const ThreadErrors targets = SaveThreadErrors();

  // What the call wrote, after it: a successful read its record (as long
  // as the length it answers, at most what was offered) and its key; an
  // open nothing but what it read; a close nothing; another operation what
  // its answered length covers (at most kMaxCopied) and the key buffer.
  try {
    if (copy) {
      TracedCall& call = *copy;
      call.status = status;
      call.length_out = call.has_length ? *data_length : 0;
      if (call.has_data) {
        const std::size_t returned =
            ReturnedDataBytes(call.length_in, call.length_out);
        const std::size_t span =
            IsOpen(operation) || IsClose(operation) ||
                    (IsRead(operation) && status != WBTRV32_STATUS_SUCCESS)
                ? 0
                : std::min(returned, kMaxCopied);
        call.data_out.assign(static_cast<const char*>(data_buffer), span);
        call.data_out_cut = span < returned;
      }
      if (call.has_key) {
        const std::size_t span = IsOpen(operation)    ? call.key_in.size()
                                 : IsClose(operation) ? 0
                                                      : key_length;
        call.key_out.assign(static_cast<const char*>(key_buffer), span);
        call.key_out_cut = span < key_length;
      }
      Write(process, copy.get(), position_block);
    } else {
      process->lost.fetch_add(1);
    }
  } catch (...) {
    // The call was made: its status stands, and the trace will say that a
    // call is missing here.
    process->lost.fetch_add(1);
  }
  RestoreThreadErrors(targets);
  return status;
}

void Recorder::Write(Process* process, TracedCall* call,
                     const void* position_block) {
  std::lock_guard<std::mutex> lock(process->mutex);
  if (position_block != nullptr) {
    call->position =
        process->positions
            .emplace(position_block,
                     static_cast<std::uint32_t>(process->positions.size() + 1))
            .first->second;
  }
  // One append: the end of a line cut short before, the process's header
  // before its first call, where calls went missing, and the call.
  std::string record;
  if (process->cut) record += '\n';
  if (!process->header_written) {
    record.append(kTraceFormatLine);
    record += '\n';
    AppendProcessComment(process->id, process->pid, target_text_, &record);
    record += '\n';
  }
  const std::uint64_t lost = process->lost.load();
  if (lost > 0) {
    AppendLostLine(process->id, process->pid, lost, &record);
    record += '\n';
  }
  AppendCallLine(*call, &record);
  record += '\n';

  std::size_t written = 0;
  const wbtrv32::Status s = trace_->Append(record, &written);
  if (s.ok()) {
    process->header_written = true;
    process->cut = false;
    process->lost.fetch_sub(lost);
    return;
  }
  // A line of which only the start reached the trace is ended before the
  // next append; the next calls, once one is written, follow a line that
  // says how many are missing.
  if (written > 0) process->cut = record[written - 1] != '\n';
  process->lost.fetch_add(1);
  Report(s.message());
}

void Recorder::Report(const std::string& error) {
  if (reported_.exchange(true)) return;
  std::fprintf(stderr,
               "wbtrv32 recorder: %s: cannot append to it: %s; the calls go "
               "on, and the trace will say where calls are missing\n",
               OneLine(trace_path_).c_str(), OneLine(error).c_str());
}

void Recorder::StartChildProcess() {
  // The parent's process (and its lock, which another thread of the parent
  // may have held) stays behind: the child's own begins with a part of its
  // own. A line cut short in the parent is still to be ended.
  Process* const parent = process_.load();
  auto* child = new Process(env_->RandomNumber(), env_->ProcessId());
  child->cut = parent->cut;
  process_.store(child);
}

}  // namespace btrvutil
