// The call recorder's work: every BTRCALL passed on to the target, unchanged,
// and appended to the trace (TRACE-FORMAT.md). btrcall.cpp exports it as
// BTRCALL; tests make one with their own Env and target.
//
// The recorder stands in front of a user's own program, which must behave
// exactly as it does without it, whatever happens to the trace:
// - it copies only what the call may read or write (TRACE-FORMAT.md, "What
//   is recorded"), so a caller's huge or stale length makes it read no
//   memory that the target would not;
// - a failure of its own (no memory, a trace it cannot write) never changes
//   the status a call answers: the call is passed on and its status
//   returned, and the trace says where calls are missing;
// - the caller finds errno (and on Windows the last-error value) as the
//   target left it, whatever the recorder's own work set;
// - a call that the target makes to BTRCALL while it runs one (which may
//   resolve to the recorder) is passed on unrecorded: a call is recorded
//   once, at the outermost level;
// - a child process made by fork records as a process of its own.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_RECORDER_RECORDER_H_
#define BTRVTEST_TOOLS_BTRVUTIL_RECORDER_RECORDER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "system/env.h"

namespace btrvutil {

struct TracedCall;

class Recorder {
 public:
  // Passes every call on to `target` (null: each call answers status 401,
  // NO_TARGET) and appends it to the trace at `trace_path` ("": nothing is
  // recorded). `target_text` says in the trace what the target is ("target
  // PATH", or "no target: WHY; ..."). A trace that cannot be opened is one
  // line on stderr at the first call, and the calls pass unrecorded.
  Recorder(Env* env, BtrcallFunction target, std::string target_text,
           const std::string& trace_path);

  // The recorder that WBTRV32_RECORD_TARGET and WBTRV32_RECORD_TO ask for;
  // `self` is the recorder's own BTRCALL, which is never a target.
  static std::unique_ptr<Recorder> FromEnvironment(Env* env,
                                                   BtrcallFunction self);

  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // A BTRCALL: the target's status, whatever becomes of its record.
  std::int16_t Call(std::uint16_t operation, void* position_block,
                    void* data_buffer, std::int32_t* data_length,
                    void* key_buffer, std::uint8_t key_length,
                    std::int8_t key_number);

  // In the child of a fork, before it makes a call: from now on the calls
  // are a new process's, with an id and block numbers of their own, and no
  // lock that a thread of the parent held stays held.
  void StartChildProcess();

 private:
  struct Process;

  std::int16_t Forward(std::uint16_t operation, void* position_block,
                       void* data_buffer, std::int32_t* data_length,
                       void* key_buffer, std::uint8_t key_length,
                       std::int8_t key_number);
  void Write(Process* process, TracedCall* call, const void* position_block);
  void Report(const std::string& error);

  Env* env_;
  std::unique_ptr<BtrcallLibrary> library_;  // when FromEnvironment loaded it
  BtrcallFunction target_;
  std::string target_text_;
  std::string trace_path_;
  std::unique_ptr<AppendFile> trace_;
  std::string open_error_;  // why trace_ could not be opened
  std::atomic<Process*> process_;
  std::atomic<bool> reported_{false};
};

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_RECORDER_RECORDER_H_
