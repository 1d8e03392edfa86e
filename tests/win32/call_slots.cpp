#include "call_slots.h"

static_assert(sizeof(void*) == 4, "the slot caller is 32-bit x86 code");

// What the assembly below leaves for CallWithSlots. One call at a time: the
// tests are single-threaded.
extern "C" {
uint32_t btrv_slots_esp_before, btrv_slots_ebp_saved;
uint32_t btrv_slots_esp_after, btrv_slots_ebp_after, btrv_slots_ebx_after, btrv_slots_esi_after,
    btrv_slots_edi_after;
uint32_t btrv_call_slots(const void* function, const uint32_t* slots);
}

// uint32_t __cdecl btrv_call_slots(function, slots): pushes slots[6] down
// to slots[0], loads marker values into EBX, ESI, EDI and EBP, calls, and
// notes ESP and those registers as the callee left them; then restores its
// own frame from memory (not from ESP or EBP, which the callee may have
// moved) and returns EAX.
asm(R"(
  .text
  .globl _btrv_call_slots
_btrv_call_slots:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl %esp, _btrv_slots_esp_before
  movl %ebp, _btrv_slots_ebp_saved
  movl 12(%ebp), %eax
  pushl 24(%eax)
  pushl 20(%eax)
  pushl 16(%eax)
  pushl 12(%eax)
  pushl 8(%eax)
  pushl 4(%eax)
  pushl 0(%eax)
  movl 8(%ebp), %ecx
  movl $0x5eb05eb0, %ebx
  movl $0x5e515e51, %esi
  movl $0x5ed15ed1, %edi
  movl $0x5ebb5ebb, %ebp
  call *%ecx
  movl %esp, _btrv_slots_esp_after
  movl %ebp, _btrv_slots_ebp_after
  movl %ebx, _btrv_slots_ebx_after
  movl %esi, _btrv_slots_esi_after
  movl %edi, _btrv_slots_edi_after
  movl _btrv_slots_ebp_saved, %ebp
  movl _btrv_slots_esp_before, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

namespace btrv_test {

SlotCall CallWithSlots(const void* function, const Slots& slots) {
  SlotCall call;
  call.status = static_cast<int16_t>(btrv_call_slots(function, slots.data()) & 0xffff);
  call.stack_change = static_cast<int32_t>(btrv_slots_esp_after - btrv_slots_esp_before);
  call.registers_kept = btrv_slots_ebx_after == 0x5eb05eb0 && btrv_slots_esi_after == 0x5e515e51 &&
                        btrv_slots_edi_after == 0x5ed15ed1 && btrv_slots_ebp_after == 0x5ebb5ebb;
  return call;
}

}  // namespace btrv_test
