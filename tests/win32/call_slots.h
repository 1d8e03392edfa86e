// Calls a function of BTRCALL's shape (seven 32-bit stack arguments) the way
// a 32-bit Windows program's machine code does, from raw stack slots, and
// reports what the callee did to the stack pointer and to the registers that
// the callee must keep (EBX, ESI, EDI, EBP). The caller's stack and
// registers are restored whatever the callee did, so a callee with another
// calling convention or another argument count fails a check instead of
// crashing the test. Raw slots also let a caller put bits above an
// argument's width into its slot, as some compilers leave them: the callee
// must read only the argument's own bytes. 32-bit x86 only.
#ifndef BTRVTEST_TESTS_WIN32_CALL_SLOTS_H_
#define BTRVTEST_TESTS_WIN32_CALL_SLOTS_H_

#include <array>
#include <cstdint>

namespace btrv_test {

using Slots = std::array<uint32_t, 7>;  // operation first, keyNumber last

struct SlotCall {
  int16_t status = 0;
  // ESP after the return minus ESP before the arguments were pushed: 0 when
  // the callee removed exactly its 28 bytes of arguments (__stdcall), -28
  // when it removed none (__cdecl).
  int32_t stack_change = 0;
  bool registers_kept = false;
};

SlotCall CallWithSlots(const void* function, const Slots& slots);

// A pointer as an argument slot.
inline uint32_t Slot(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace btrv_test

#endif  // BTRVTEST_TESTS_WIN32_CALL_SLOTS_H_
