// A scripted stand-in for the record manager, linked into test binaries in
// place of libwbtrv32: it records every call and answers from a script.
#ifndef BTRVTEST_TESTS_SCRIPTED_BTRCALL_H_
#define BTRVTEST_TESTS_SCRIPTED_BTRCALL_H_

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace scripted {

// What one BTRCALL received, taken before the stand-in writes anything.
struct Call {
  std::uint16_t operation;
  std::int8_t keyNumber;
  std::uint8_t keyLength;
  std::int32_t dataLength;
  std::array<unsigned char, 25> keyBuffer;
  std::array<unsigned char, 128> positionBlock;
  const void* positionBlockAddress;
  const void* dataBufferAddress;
};

// How the stand-in answers one call. Writes are made before returning.
struct Reply {
  Reply() = default;
  explicit Reply(std::int16_t status_, std::string record_ = {})
      : status(status_), record(std::move(record_)) {}

  std::int16_t status = 0;
  std::string record;                 // written to the start of the data buffer
  std::optional<std::int32_t> dataLength;  // written back to *dataLength
  std::string key;                    // written to the start of the key buffer
  std::string positionBlock;          // written to the start of the position block
  bool throws = false;                // throw RecordManagerFault instead of returning
};

struct RecordManagerFault : std::runtime_error {
  RecordManagerFault() : std::runtime_error("record manager fault") {}
};

// Replaces the script and forgets earlier calls. A call beyond the script
// answers status 0 and writes nothing.
void Script(std::vector<Reply> replies);
const std::vector<Call>& Calls();

}  // namespace scripted

#endif  // BTRVTEST_TESTS_SCRIPTED_BTRCALL_H_
