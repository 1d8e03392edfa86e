// What the probe wbtrv32.dll (btrcall_probe.cpp) received in its last
// BTRCALL, each argument at the width that wbtrv32.h declares.
#ifndef BTRVTEST_TESTS_WIN32_BTRCALL_PROBE_H_
#define BTRVTEST_TESTS_WIN32_BTRCALL_PROBE_H_

#include <stdint.h>

struct RecordedBtrcall {
  uint16_t operation;
  void* positionBlock;
  void* dataBuffer;
  int32_t* dataLength;
  int32_t dataLengthValue;  // *dataLength on entry, 0 when dataLength is null
  void* keyBuffer;
  uint8_t keyLength;
  int8_t keyNumber;
};

// The DLL's second export, found with GetProcAddress: the last call's
// arguments.
typedef const RecordedBtrcall* (*RecordedCallFunction)(void);

#endif  // BTRVTEST_TESTS_WIN32_BTRCALL_PROBE_H_
