// A scripted stand-in for the record manager, linked into test binaries in
// place of libwbtrv32: it records every call and answers from a script. As
// a real record manager must, it reads and writes no key byte past the key
// length and touches no buffer that is null; the data buffer takes the
// scripted record whatever the data length says, so that a test can script
// what the caller does with a record.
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
  bool hasDataLength;       // dataLength was not null
  std::int32_t dataLength;  // *dataLength, 0 without one
  std::string key;          // the key buffer's first keyLength bytes ("" if null)
  std::array<unsigned char, 128> positionBlock;  // all zero if null
  const void* positionBlockAddress;
  const void* dataBufferAddress;
  const void* keyBufferAddress;
};

// How the stand-in answers one call. Writes are made before returning; a
// key only up to keyLength.
struct Reply {
  Reply() = default;
  explicit Reply(std::int16_t status_, std::string record_ = {})
      : status(status_), record(std::move(record_)) {}

  std::int16_t status = 0;
  std::string record;                 // written to the start of the data buffer
  std::optional<std::int32_t> dataLength;  // written back to *dataLength
  std::string key;                    // written to the start of the key buffer
  // Written to the start of the position block. Unscripted, an open that
  // answers 0 writes its handle there (bytes 0-3: 1 for the first open
  // since Script(), 2 for the next...), as a record manager does.
  std::optional<std::string> positionBlock;
  bool throws = false;                // throw RecordManagerFault instead of returning
};

struct RecordManagerFault : std::runtime_error {
  RecordManagerFault() : std::runtime_error("record manager fault") {}
};

// Replaces the script and forgets earlier calls. A call beyond the script
// answers status 0 and writes nothing (but an open's handle).
void Script(std::vector<Reply> replies);
const std::vector<Call>& Calls();

}  // namespace scripted

#endif  // BTRVTEST_TESTS_SCRIPTED_BTRCALL_H_
