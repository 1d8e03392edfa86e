// The record manager's single entry point, as this program calls it.
//
// The program binds BTRCALL by name from the record manager's library
// (libwbtrv32.so on Linux, wbtrv32.dll on Windows) when it starts; any
// library that exports this symbol with this binary interface can take its
// place.
#ifndef BTRVTEST_RECORD_MANAGER_BTRVUNIT2_H_
#define BTRVTEST_RECORD_MANAGER_BTRVUNIT2_H_

#include <stdint.h>

// The entry point's calling convention: the Windows API's (__stdcall) on
// Windows, the platform's default elsewhere. Defined as our record manager's
// header defines WBTRV32_CALLCONV; the tests that include both declarations
// in one translation unit (tests/wbtrv32/btrcall_test.cpp,
// tests/win32/wbtrv32_dll_test.cpp) fail to compile if the two differ.
#ifdef _WIN32
#define BTRV_CALLCONV __stdcall
#else
#define BTRV_CALLCONV
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Runs one record-manager operation and returns its status: 0 is success,
// and 9 from a read-next means that no further record follows. The program
// gives no other status a meaning of its own.
//
//   operation       operation code (0 open, 1 close, 6 read next, 12 read first)
//   positionBlock   128 bytes that only the record manager reads or writes
//   dataBuffer      the record area, *dataLength bytes long
//   dataLength      in: bytes offered in dataBuffer; the record manager may
//                   rewrite it
//   keyBuffer       the key area, keyLength bytes long; for open it holds the
//                   path as a NUL-terminated text
//   keyLength       bytes offered in keyBuffer
//   keyNumber       the key whose order a read follows
int16_t BTRV_CALLCONV BTRCALL(uint16_t operation, void* positionBlock,
                              void* dataBuffer, int32_t* dataLength,
                              void* keyBuffer, uint8_t keyLength,
                              int8_t keyNumber);

#ifdef __cplusplus
}
#endif

#endif  // BTRVTEST_RECORD_MANAGER_BTRVUNIT2_H_
