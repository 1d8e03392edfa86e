#include "scripted_btrcall.h"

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

}  // namespace

void Script(std::vector<Reply> replies) {
  Pending().assign(replies.begin(), replies.end());
  Recorded().clear();
}

const std::vector<Call>& Calls() { return Recorded(); }

}  // namespace scripted

extern "C" int16_t BTRV_CALLCONV BTRCALL(uint16_t operation, void* positionBlock,
                                         void* dataBuffer, int32_t* dataLength,
                                         void* keyBuffer, uint8_t keyLength,
                                         int8_t keyNumber) {
  using namespace scripted;
  Call call{operation, keyNumber, keyLength, *dataLength, {}, {},
            positionBlock, dataBuffer};
  std::memcpy(call.keyBuffer.data(), keyBuffer, call.keyBuffer.size());
  std::memcpy(call.positionBlock.data(), positionBlock, call.positionBlock.size());
  Recorded().push_back(call);

  Reply reply;
  if (!Pending().empty()) {
    reply = Pending().front();
    Pending().pop_front();
  }
  if (reply.throws) throw RecordManagerFault();
  std::memcpy(dataBuffer, reply.record.data(), reply.record.size());
  std::memcpy(keyBuffer, reply.key.data(), reply.key.size());
  std::memcpy(positionBlock, reply.positionBlock.data(), reply.positionBlock.size());
  if (reply.dataLength) *dataLength = *reply.dataLength;
  return reply.status;
}
