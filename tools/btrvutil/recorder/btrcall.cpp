// The call recorder's BTRCALL: a library of the record manager's file name
// (libwbtrv32.so; on Windows wbtrv32.dll) that a program finds in front of
// the record manager, and which passes every call on to the library named
// by WBTRV32_RECORD_TARGET and appends it to the trace named by
// WBTRV32_RECORD_TO (recorder.h, TRACE-FORMAT.md).
#include <atomic>
#include <memory>

#include "recorder/recorder.h"
#include "wbtrv32/wbtrv32.h"

// Exported by the list that the build gives the linker (a version script, a
// .def file), which names BTRCALL alone.
extern "C" int16_t WBTRV32_CALLCONV BTRCALL(
    uint16_t operation, void* positionBlock, void* dataBuffer,
    int32_t* dataLength, void* keyBuffer, uint8_t keyLength, int8_t keyNumber);

namespace btrvutil {
namespace {

// The process's recorder, made at its first call and never destroyed: a
// call made while the program exits still finds it.
std::atomic<Recorder*> the_recorder{nullptr};

void StartChildProcess() {
  if (Recorder* recorder = the_recorder.load()) recorder->StartChildProcess();
}

// Set up when the library is loaded, before any call can be made: a child
// made by fork at any later moment starts a process of its own in the
// trace. The system's Env is made here too, so that no call waits for it.
struct ForkHandler {
  ForkHandler() { Env::Default()->AtFork(&StartChildProcess); }
} fork_handler;

Recorder& TheRecorder() {
  Recorder* recorder = the_recorder.load(std::memory_order_acquire);
  if (recorder != nullptr) return *recorder;
  // The first call loads the target and opens the trace with no lock or
  // guard held, so that a fork meanwhile (from another thread) leaves the
  // child nothing to wait for: it makes a recorder of its own at its own
  // first call. Threads that make their first calls at once each make one;
  // the first published serves them all, and the others are dropped (the
  // target stays loaded: the system counts its loads). The caller's errno
  // and last-error value are as the loading found them.
  const ThreadErrors errors = SaveThreadErrors();
  std::unique_ptr<Recorder> made =
      Recorder::FromEnvironment(Env::Default(), &::BTRCALL);
  if (the_recorder.compare_exchange_strong(recorder, made.get(),
                                           std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
    recorder = made.release();
  }
  made.reset();
  RestoreThreadErrors(errors);
  return *recorder;
}

}  // namespace
}  // namespace btrvutil

extern "C" int16_t WBTRV32_CALLCONV BTRCALL(
    uint16_t operation, void* positionBlock, void* dataBuffer,
    int32_t* dataLength, void* keyBuffer, uint8_t keyLength, int8_t keyNumber) {
  // Recorder::Call throws only what the target throws; setting the
  // recorder up may run out of memory, before any call was made.
  try {
    return btrvutil::TheRecorder().Call(operation, positionBlock, dataBuffer,
                                        dataLength, keyBuffer, keyLength,
                                        keyNumber);
  } catch (...) {
    return WBTRV32_STATUS_INTERNAL;
  }
}
