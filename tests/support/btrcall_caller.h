// One caller of BTRCALL, with its state laid out as the program keeps it: a
// 128-byte position block, a 280-byte data buffer and a key buffer of at
// least 25 bytes, the buffers filled with a guard byte to show what the
// record manager wrote. Shared by the tests of libwbtrv32.so and of
// wbtrv32.dll.
#ifndef BTRVTEST_TESTS_SUPPORT_BTRCALL_CALLER_H_
#define BTRVTEST_TESTS_SUPPORT_BTRCALL_CALLER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wbtrv32/wbtrv32.h"

namespace btrv_test {

inline constexpr char kGuard = '\x5a';

struct BtrcallCaller {
  unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
  std::vector<char> data = std::vector<char>(280, kGuard);
  int32_t data_length = 280;
  std::vector<char> key = std::vector<char>(25, kGuard);
  uint8_t key_length = 20;

  int16_t Call(uint16_t operation, int8_t key_number) {
    return BTRCALL(operation, block, data.data(), &data_length, key.data(), key_length, key_number);
  }
  // Open as the program does: the path, a NUL, keyLength = the path's length.
  int16_t Open(const std::string& path) {
    key.assign(std::max<size_t>(25, path.size() + 1), kGuard);
    std::memcpy(key.data(), path.c_str(), path.size() + 1);
    key_length = static_cast<uint8_t>(path.size());
    data_length = 280;
    return Call(WBTRV32_OP_OPEN, 0);
  }
  int16_t ReadFirst(int8_t key_number) {
    std::memcpy(key.data(), "                    ", 21);
    key_length = 20;
    data_length = 280;
    return Call(WBTRV32_OP_READ_FIRST, key_number);
  }
  int16_t ReadNext(int8_t key_number) { return Call(WBTRV32_OP_READ_NEXT, key_number); }
  int16_t Close() { return Call(WBTRV32_OP_CLOSE, 0); }

  // The record read last, and its first four bytes.
  std::string Record() const { return std::string(data.data(), static_cast<size_t>(data_length)); }
  std::string Number() const { return std::string(data.data(), 4); }
};

}  // namespace btrv_test

#endif  // BTRVTEST_TESTS_SUPPORT_BTRCALL_CALLER_H_
