// BTRCALL's binary interface, as a 32-bit program meets our wbtrv32.dll:
// imported by name through the import library, called a few thousand times
// in a row with every operation and odd argument values, each call checked
// for the stack pointer (__stdcall: the callee removes its 28 bytes), the
// registers the callee must keep, and the documented status. Every other
// round goes through raw stack slots with bits above each argument's width
// set (call_slots.h), which the DLL must ignore; the rounds between use the
// program's own declaration, as its compiler calls it. run-dll-test names the
// sample data file in BTRV_TEST_DATA_FILE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "call_slots.h"
#include "record_manager/BtrvUnit2.h"
#include "wbtrv32/wbtrv32.h"

namespace {

using btrv_test::CallWithSlots;
using btrv_test::Slot;
using btrv_test::SlotCall;
using btrv_test::Slots;

// The sample file: 96-byte records, key 0 8 bytes long, key 1 6 bytes; no
// key 2.
constexpr int32_t kRecordLength = 96;

struct State {
  unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
  char data[280] = {};
  int32_t data_length = 0;
  char key[256] = {};
};

// One call: the arguments as slots (bits above each argument's width
// included), the status that wbtrv32.h documents, and the data length after
// the call.
struct Step {
  const char* name;
  uint32_t operation;
  bool block, data, length, key;  // whether each pointer is passed or null
  int32_t data_length;
  uint32_t key_length;
  uint32_t key_number;
  int16_t status;
  int32_t data_length_after;
};

constexpr uint32_t kOpen = WBTRV32_OP_OPEN, kClose = WBTRV32_OP_CLOSE, kFirst = WBTRV32_OP_READ_FIRST,
                   kNext = WBTRV32_OP_READ_NEXT;
constexpr bool Y = true, N = false;

// One round, from an unused position block back to a closed file.
const Step kRound[] = {
    {"read on a fresh block", kFirst, Y, Y, Y, Y, 280, 20, 1, WBTRV32_STATUS_NOT_OPEN, 280},
    {"close on a fresh block", kClose | 0xffff0000u, Y, Y, Y, Y, 280, 20, 0, WBTRV32_STATUS_NOT_OPEN, 280},
    {"operation 0xffff", 0xffff, Y, Y, Y, Y, 280, 20, 0, WBTRV32_STATUS_UNKNOWN_OPERATION, 280},
    {"read first with its high bit set", 0x8000 | kFirst, Y, Y, Y, Y, 280, 20, 1,
     WBTRV32_STATUS_UNKNOWN_OPERATION, 280},
    {"open, no position block", kOpen, N, Y, Y, Y, 280, 255, 0, WBTRV32_STATUS_BAD_ARGUMENT, 280},
    {"open, no key buffer", kOpen, Y, Y, Y, N, 280, 255, 0, WBTRV32_STATUS_BAD_ARGUMENT, 280},
    {"open, key length 255", kOpen | 0xbeef0000u, Y, N, N, Y, 0, 0xffffff00u | 255, 0x5a5a5a00u, 0, 0},
    {"open again", kOpen, Y, Y, Y, Y, 281, 255, 0, WBTRV32_STATUS_ALREADY_OPEN, 281},
    {"read next before any read", kNext, Y, Y, Y, Y, 280, 20, 1, WBTRV32_STATUS_NO_CURRENT_RECORD, 280},
    {"read first on key 2", kFirst, Y, Y, Y, Y, 280, 20, 2, WBTRV32_STATUS_BAD_KEY_NUMBER, 280},
    {"read first on key -1", kFirst, Y, Y, Y, Y, 280, 20, 0xffffffffu, WBTRV32_STATUS_BAD_KEY_NUMBER, 280},
    {"read first on key 127", kFirst, Y, Y, Y, Y, 280, 20, 0x7f, WBTRV32_STATUS_BAD_KEY_NUMBER, 280},
    {"read first on key -128", kFirst, Y, Y, Y, Y, 280, 20, 0xffffff80u, WBTRV32_STATUS_BAD_KEY_NUMBER, 280},
    {"read first, no data buffer", kFirst, Y, N, Y, Y, 280, 20, 1, WBTRV32_STATUS_BAD_ARGUMENT, 280},
    {"read first, no data length", kFirst, Y, Y, N, Y, 280, 20, 1, WBTRV32_STATUS_BAD_ARGUMENT, 0},
    {"read first, no key buffer", kFirst, Y, Y, Y, N, 280, 20, 1, WBTRV32_STATUS_BAD_ARGUMENT, 280},
    {"read first on key 1", kFirst, Y, Y, Y, Y, 281, 6, 0x12345601u, 0, kRecordLength},
    {"read next, odd data length", kNext, Y, Y, Y, Y, 97, 0xabcdef06u, 1, 0, kRecordLength},
    {"read next, data length 95", kNext, Y, Y, Y, Y, 95, 6, 1, WBTRV32_STATUS_DATA_BUFFER_SHORT, 95},
    {"read next, data length -1", kNext, Y, Y, Y, Y, -1, 6, 1, WBTRV32_STATUS_DATA_BUFFER_SHORT, -1},
    {"read next, key length 5", kNext, Y, Y, Y, Y, 97, 5, 1, WBTRV32_STATUS_KEY_BUFFER_SHORT, 97},
    {"read next, key length 0", kNext, Y, Y, Y, Y, 97, 0xffffff00u, 1, WBTRV32_STATUS_KEY_BUFFER_SHORT, 97},
    {"read next on key 0", kNext, Y, Y, Y, Y, 280, 20, 0, WBTRV32_STATUS_KEY_CHANGED, 280},
    {"read next on key -128", kNext, Y, Y, Y, Y, 280, 20, 0x80, WBTRV32_STATUS_BAD_KEY_NUMBER, 280},
    {"read first on key 0", kFirst, Y, Y, Y, Y, 280, 8, 0xffffff00u, 0, kRecordLength},
    {"read next on key 0", kNext, Y, Y, Y, Y, 255, 255, 0, 0, kRecordLength},
    {"close", kClose | 0x00010000u, Y, N, N, N, 0, 0, 0, 0, 0},
    {"close again", kClose, Y, Y, Y, Y, 280, 20, 0, WBTRV32_STATUS_NOT_OPEN, 280},
};

std::string DataFile() {
  const char* path = std::getenv("BTRV_TEST_DATA_FILE");
  return path != nullptr ? path : "";
}

TEST(BtrcallAbi, AFewThousandCallsKeepTheStackAndRegistersAndReturnTheDocumentedStatus) {
  const std::string path = DataFile();
  ASSERT_FALSE(path.empty()) << "BTRV_TEST_DATA_FILE names the sample data file (run-dll-test sets it)";
  ASSERT_LT(path.size(), 255u);
  const void* btrcall = reinterpret_cast<const void*>(&BTRCALL);  // the import's entry
  constexpr int kRounds = 120;
  int calls = 0;
  for (int round = 0; round < kRounds; ++round) {
    const bool slots = round % 2 == 0;
    State s;
    std::memcpy(s.key, path.c_str(), path.size() + 1);  // the path, as open reads it
    for (const Step& step : kRound) {
      s.data_length = step.data_length;
      SCOPED_TRACE(std::string(step.name) + (slots ? ", raw slots" : ", the program's declaration") +
                   ", round " + std::to_string(round));
      void* block = step.block ? s.block : nullptr;
      void* data = step.data ? s.data : nullptr;
      int32_t* length = step.length ? &s.data_length : nullptr;
      void* key = step.key ? s.key : nullptr;
      int16_t status;
      if (slots) {
        const SlotCall call = CallWithSlots(btrcall, Slots{step.operation, Slot(block), Slot(data), Slot(length),
                                                           Slot(key), step.key_length, step.key_number});
        ASSERT_EQ(call.stack_change, 0) << "the callee did not remove exactly its 28 bytes of arguments";
        ASSERT_TRUE(call.registers_kept) << "EBX, ESI, EDI or EBP changed across the call";
        status = call.status;
      } else {
        status = BTRCALL(static_cast<uint16_t>(step.operation), block, data, length, key,
                         static_cast<uint8_t>(step.key_length), static_cast<int8_t>(step.key_number));
      }
      ++calls;
      ASSERT_EQ(status, step.status) << wbtrv32_status_text(status);
      if (step.length) {
        EXPECT_EQ(s.data_length, step.data_length_after);
      }
    }
  }
  EXPECT_GE(calls, 3000);
}

// The checks above can fail: callees of the wrong shape, called through the
// same slot caller, show a stack change instead of crashing the test.
int16_t __stdcall Stdcall7(uint16_t, void*, void*, int32_t*, void*, uint8_t, int8_t) { return 7; }
int16_t __cdecl Cdecl7(uint16_t, void*, void*, int32_t*, void*, uint8_t, int8_t) { return 8; }
int16_t __stdcall Stdcall6(uint16_t, void*, void*, int32_t*, void*, uint8_t) { return 6; }

TEST(BtrcallAbi, TheSlotCallerSeesACalleeOfAnotherShape) {
  const struct {
    const char* name;
    const void* function;
    int32_t stack_change;
    int16_t status;
  } cases[] = {
      {"__stdcall, 7 arguments", reinterpret_cast<const void*>(&Stdcall7), 0, 7},
      {"__cdecl, 7 arguments", reinterpret_cast<const void*>(&Cdecl7), -28, 8},
      {"__stdcall, 6 arguments", reinterpret_cast<const void*>(&Stdcall6), -4, 6},
  };
  for (const auto& test : cases) {
    const SlotCall call = CallWithSlots(test.function, Slots{1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(call.stack_change, test.stack_change) << test.name;
    EXPECT_EQ(call.status, test.status) << test.name;
    EXPECT_TRUE(call.registers_kept) << test.name;
  }
}

}  // namespace
