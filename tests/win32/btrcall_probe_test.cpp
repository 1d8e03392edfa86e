// The program's declaration of BTRCALL (BtrvUnit2.h) against a wbtrv32.dll
// made as a user's own would be (btrcall_probe.cpp: a module-definition
// file, --kill-at, dlltool's import library), which records what it
// received. A difference in calling convention, decoration or argument
// widths between the two sides shows here as a failed check: the stack
// pointer or a callee-kept register after the call (the raw slot caller,
// call_slots.h), or an argument that did not arrive intact.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "record_manager/BtrvUnit2.h"
#include "btrcall_probe.h"
#include "call_slots.h"

namespace {

using btrv_test::CallWithSlots;
using btrv_test::Slot;
using btrv_test::SlotCall;
using btrv_test::Slots;

const RecordedBtrcall* LastCall() {
  static const RecordedCallFunction recorded = reinterpret_cast<RecordedCallFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"wbtrv32.dll"), "RecordedCall")));
  return recorded != nullptr ? recorded() : nullptr;
}

// The arguments one call should deliver, at their declared widths.
struct Expected {
  uint16_t operation;
  void* block;
  void* data;
  int32_t* length;
  void* key;
  uint8_t key_length;
  int8_t key_number;
};

// Checks the probe's copy of the last call against `want`, and the
// status (the probe's call count, which *calls follows; -1 before a
// test's first call) and the data length it wrote back.
void CheckArrived(const Expected& want, int32_t length_before, int16_t status, int16_t* calls) {
  *calls = *calls < 0 ? status : static_cast<int16_t>(*calls % 30000 + 1);
  EXPECT_EQ(status, *calls) << "status (the probe's call count)";
  EXPECT_GT(status, 0);
  const RecordedBtrcall* got = LastCall();
  ASSERT_NE(got, nullptr) << "the recording wbtrv32.dll exports RecordedCall";
  EXPECT_EQ(got->operation, want.operation);
  EXPECT_EQ(got->positionBlock, want.block);
  EXPECT_EQ(got->dataBuffer, want.data);
  EXPECT_EQ(got->dataLength, want.length);
  EXPECT_EQ(got->keyBuffer, want.key);
  EXPECT_EQ(got->keyLength, want.key_length);
  EXPECT_EQ(got->keyNumber, want.key_number);
  if (want.length != nullptr) {
    EXPECT_EQ(got->dataLengthValue, length_before);
    EXPECT_EQ(*want.length, ~length_before) << "the data length the callee wrote back";
  }
}

TEST(Probe, SlotCallsKeepTheStackAndDeliverEachArgumentAtItsWidth) {
  unsigned char block[128] = {};
  char data[300] = {};
  int32_t length = 0;
  char key[256] = {};
  const void* btrcall = reinterpret_cast<const void*>(&BTRCALL);  // the import's entry
  // Each slot as a caller may fill it, and what the declared width keeps.
  const struct {
    const char* name;
    Slots slots;
    Expected want;
  } cases[] = {
      {"plain read first", {12, Slot(block), Slot(data), Slot(&length), Slot(key), 20, 1},
       {12, block, data, &length, key, 20, 1}},
      {"bits above the operation", {0xdead0006u, Slot(block), Slot(data), Slot(&length), Slot(key), 20, 1},
       {6, block, data, &length, key, 20, 1}},
      {"operation 0xffff", {0x0000ffffu, Slot(block), Slot(data), Slot(&length), Slot(key), 20, 1},
       {0xffff, block, data, &length, key, 20, 1}},
      {"key length 255 and 0", {1, Slot(block), Slot(data), Slot(&length), Slot(key), 0xffffffffu, 0xffffff00u},
       {1, block, data, &length, key, 255, 0}},
      {"key length 0 above set bits", {1, Slot(block), Slot(data), Slot(&length), Slot(key), 0xabcdef00u, 0},
       {1, block, data, &length, key, 0, 0}},
      {"key number -1", {6, Slot(block), Slot(data), Slot(&length), Slot(key), 6, 0xffffffffu},
       {6, block, data, &length, key, 6, -1}},
      {"key number -128 from a byte", {6, Slot(block), Slot(data), Slot(&length), Slot(key), 6, 0x00000080u},
       {6, block, data, &length, key, 6, -128}},
      {"key number 127 above set bits", {6, Slot(block), Slot(data), Slot(&length), Slot(key), 6, 0x1234567fu},
       {6, block, data, &length, key, 6, 127}},
      {"null pointers", {0, 0, 0, 0, 0, 20, 0}, {0, nullptr, nullptr, nullptr, nullptr, 20, 0}},
      {"pointers at odd addresses", {0, Slot(block + 1), Slot(data + 3), Slot(&length), Slot(key + 255), 1, 0},
       {0, block + 1, data + 3, &length, key + 255, 1, 0}},
  };
  ASSERT_NE(LastCall(), nullptr) << "wbtrv32.dll beside this program is not the recording one";
  int16_t calls = -1;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    length = 97;
    const SlotCall call = CallWithSlots(btrcall, test.slots);
    ASSERT_EQ(call.stack_change, 0) << "the callee did not remove exactly its 28 bytes of arguments";
    ASSERT_TRUE(call.registers_kept) << "EBX, ESI, EDI or EBP changed across the call";
    CheckArrived(test.want, 97, call.status, &calls);
  }
}

TEST(Probe, AFewThousandCallsThroughTheProgramsDeclaration) {
  unsigned char block[128] = {};
  char data[300] = {};
  int32_t length = 0;
  char key[256] = {};
  const void* btrcall = reinterpret_cast<const void*>(&BTRCALL);
  ASSERT_NE(LastCall(), nullptr) << "wbtrv32.dll beside this program is not the recording one";
  int16_t calls = -1;
  uint32_t seed = 12345;  // a fixed sequence of odd values
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int i = 0; i < 4000; ++i) {
    const uint32_t bits = next();
    const Expected want{static_cast<uint16_t>(next()),
                        bits & 1 ? block + (bits >> 4) % 16 : nullptr,
                        bits & 2 ? data + (bits >> 8) % 32 : nullptr,
                        bits & 4 ? &length : nullptr,
                        bits & 8 ? key + (bits >> 12) % 64 : nullptr,
                        static_cast<uint8_t>(next()),
                        static_cast<int8_t>(next())};
    const int32_t before = static_cast<int32_t>(next()) - (1 << 23);
    length = before;
    SCOPED_TRACE("call " + std::to_string(i));
    int16_t status;
    if (i % 2 == 0) {
      status = BTRCALL(want.operation, want.block, want.data, want.length, want.key, want.key_length,
                       want.key_number);
    } else {
      // The same values with the slots' upper bits set.
      const uint32_t junk = next() << 8;
      const SlotCall call = CallWithSlots(
          btrcall, Slots{want.operation | (junk << 16), Slot(want.block), Slot(want.data), Slot(want.length),
                         Slot(want.key), want.key_length | (junk & 0xffffff00u),
                         static_cast<uint8_t>(want.key_number) | (junk & 0xffffff00u)});
      ASSERT_EQ(call.stack_change, 0);
      ASSERT_TRUE(call.registers_kept);
      status = call.status;
    }
    CheckArrived(want, before, status, &calls);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
