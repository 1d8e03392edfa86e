// The call recorder's BTRCALL: a library of the record manager's file name
// (libwbtrv32.so; on Windows wbtrv32.dll) that a program finds in front of
// the record manager, and which passes every call on to the library named
// by WBTRV32_RECORD_TARGET and appends it to the trace named by
// WBTRV32_RECORD_TO (recorder.h, TRACE-FORMAT.md).
#include "recorder/recorder.h"
#include "wbtrv32/wbtrv32.h"

// Exported by the list that the build gives the linker (a version script, a
// .def file), which names BTRCALL alone.
extern "C" int16_t WBTRV32_CALLCONV BTRCALL(
    uint16_t operation, void* positionBlock, void* dataBuffer,
    int32_t* dataLength, void* keyBuffer, uint8_t keyLength, int8_t keyNumber);

namespace btrvutil {
namespace {

Recorder* the_recorder = nullptr;

void StartChildProcess() {
  if (the_recorder != nullptr) the_recorder->StartChildProcess();
}

Recorder& TheRecorder() {
  // Made on first use (once, whatever the threads) and never destroyed: a
  // call made while the program exits still finds it.
  static Recorder* recorder = [] {
    Env* env = Env::Default();
    the_recorder = Recorder::FromEnvironment(env, &::BTRCALL).release();
    env->AtFork(&StartChildProcess);
    return the_recorder;
  }();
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
