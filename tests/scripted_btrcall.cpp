/*
 * Answers every BTRCALL in the process from a queue of scripted replies and logs what each call
 * passed in. A call is logged first, then takes the front reply, and then either throws or copies
 * that reply into the caller's buffers and returns its status. The queue, the log and the open
 * counter are shared by the whole process, and Script() resets all three together, so a test
 * scripts first, drives the code next and reads Calls() last.
 */
#include "scripted_btrcall.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "record_manager/BtrvUnit2.h"

namespace scripted {
namespace {

std::deque<Reply>& Pending() {
  static std::deque<Reply> replies;
  return replies;
}

std::vector<Call>& Recorded() {
  static std::vector<Call> calls;
  return calls;
}

std::uint32_t opens = 0;

}  // namespace

void Script(std::vector<Reply> replies) {
  Pending().assign(replies.begin(), replies.end());
  Recorded().clear();
  opens = 0;
}

const std::vector<Call>& Calls() { return Recorded(); }

}  // namespace scripted

extern "C" int16_t BTRV_CALLCONV BTRCALL(uint16_t operation, void* positionBlock,
                                         void* dataBuffer, int32_t* dataLength,
                                         void* keyBuffer, uint8_t keyLength,
                                         int8_t keyNumber) {
  using namespace scripted;
  Call call{operation, keyNumber, keyLength, dataLength != nullptr,
            dataLength != nullptr ? *dataLength : 0, {}, {},
            positionBlock, dataBuffer, keyBuffer};
  // Copied by length and not as a C string, so NULs inside the key are kept.
  if (keyBuffer != nullptr) call.key.assign(static_cast<const char*>(keyBuffer), keyLength);
  if (positionBlock != nullptr)
    std::memcpy(call.positionBlock.data(), positionBlock, call.positionBlock.size());
  // Logged before the reply is looked at, so a call that throws still counts in Calls().
  Recorded().push_back(call);

  Reply reply;
  if (!Pending().empty()) {
    reply = Pending().front();
    Pending().pop_front();
  }
  if (reply.throws) throw RecordManagerFault();
  if (dataBuffer != nullptr) std::memcpy(dataBuffer, reply.record.data(), reply.record.size());
  if (keyBuffer != nullptr)
    std::memcpy(keyBuffer, reply.key.data(), std::min<std::size_t>(reply.key.size(), keyLength));
  if (positionBlock != nullptr) {
    if (reply.positionBlock) {
      std::memcpy(positionBlock, reply.positionBlock->data(),
                  std::min<std::size_t>(reply.positionBlock->size(), call.positionBlock.size()));
    } else if (operation == 0 && reply.status == 0) {
      // The counter rises only for opens that answer 0 with no scripted block, so a failed open
      // between two good ones leaves their handles at 1 and 2.
      const std::uint32_t handle = ++opens;
      std::memcpy(positionBlock, &handle, sizeof handle);
    }
  }
  if (reply.dataLength && dataLength != nullptr) *dataLength = *reply.dataLength;
  return reply.status;
}
