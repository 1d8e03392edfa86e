// A wbtrv32.dll that answers at random, for the random-input test of the
// Windows program (btrvtest_driver's "random" run): every BTRCALL gets a
// status and a record drawn from BTRV_SCRIPT_SEED (the odd statuses and
// records of tests/support/random_replies.h, as the Qt build's random-input
// test gets them), sometimes a rewritten data length, key bytes and
// position-block bytes, each within the size that the caller offers, as a
// record manager writes them. Each call appends one line to the file that
// BTRV_SCRIPT_TRACE names, before it returns:
//
//   call=N op=OPERATION status=STATUS
//
// A call with no seed set answers 999 (internal error) and is traced alike.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "random_replies.h"
#include "wbtrv32/wbtrv32.h"

namespace {

struct State {
  std::unique_ptr<random_replies::Random> random;
  long calls = 0;
};

State& Script() {
  static State state = [] {
    State s;
    const char* seed = std::getenv("BTRV_SCRIPT_SEED");
    if (seed != nullptr && *seed != '\0') {
      s.random = std::make_unique<random_replies::Random>(static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10)));
    }
    return s;
  }();
  return state;
}

void Trace(long call, uint16_t operation, int16_t status) {
  const char* path = std::getenv("BTRV_SCRIPT_TRACE");
  if (path == nullptr || *path == '\0') return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fprintf(f, "call=%ld op=%u status=%d\n", call, static_cast<unsigned>(operation), status);
    std::fclose(f);
  }
}

void Write(void* buffer, std::size_t room, const std::string& bytes) {
  if (buffer != nullptr) std::memcpy(buffer, bytes.data(), std::min(room, bytes.size()));
}

}  // namespace

extern "C" int16_t WBTRV32_CALLCONV BTRCALL(uint16_t operation, void* positionBlock, void* dataBuffer,
                                            int32_t* dataLength, void* keyBuffer, uint8_t keyLength,
                                            int8_t /*keyNumber*/) {
  State& s = Script();
  const long call = ++s.calls;
  if (s.random == nullptr) {
    Trace(call, operation, WBTRV32_STATUS_INTERNAL);
    return WBTRV32_STATUS_INTERNAL;
  }
  random_replies::Random& r = *s.random;
  const int16_t status = random_replies::RandomStatus(r);
  const std::string record = random_replies::RandomRecord(r);
  const std::size_t offered = dataLength != nullptr && *dataLength > 0 ? static_cast<std::size_t>(*dataLength) : 0;
  Write(dataBuffer, offered, record);
  if (r.Below(5) == 0 && dataLength != nullptr) {
    *dataLength = r.Pick<std::int32_t>({0, -1, std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max(), 1, 72, 280, 100000});
  }
  if (r.Below(3) == 0) Write(keyBuffer, keyLength, r.Bytes(static_cast<std::size_t>(r.Below(26))));
  if (r.Below(3) == 0) Write(positionBlock, 128, r.Bytes(static_cast<std::size_t>(r.Below(129))));
  Trace(call, operation, status);
  return status;
}
