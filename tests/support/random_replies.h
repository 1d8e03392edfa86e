// What a record manager that answers at random answers, for the tests that
// drive the window with random input against one: the Qt build's
// (tests/faults/window_faults_test.cpp, over the scripted stand-in) and the
// Windows build's (the scripted wbtrv32.dll of tests/e2e/win32/). Every
// status the record manager has and others, and records of the shapes that
// trouble a record line. Everything is drawn from a seed the test sets.
#ifndef BTRVTEST_TESTS_SUPPORT_RANDOM_REPLIES_H_
#define BTRVTEST_TESTS_SUPPORT_RANDOM_REPLIES_H_

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "wbtrv32/wbtrv32.h"

namespace random_replies {

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
  template <typename T>
  T Pick(const std::vector<T>& values) {
    return values[static_cast<std::size_t>(Below(int(values.size())))];
  }
  std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(Below(256));
    return s;
  }

 private:
  std::mt19937 engine_;
};

// A record of one of the shapes that trouble a record line.
inline std::string RandomRecord(Random& r) {
  const std::size_t length = r.Pick<std::size_t>({0, 1, 20, 24, 43, 44, 45, 71, 72, 73, 96, 200, 280});
  std::string record;
  switch (r.Below(6)) {
    case 0:  // any bytes
      record = r.Bytes(length);
      break;
    case 1:  // Shift-JIS text, a double-byte character across bytes 43 and 44
      for (std::size_t i = 0; i < length; i += 2) record += "\x82\xa0";
      record.resize(length);
      break;
    case 2:  // text with NULs here and there
      record = std::string(length, 'A');
      for (int i = 0; i < 3 && length > 0; ++i) record[static_cast<std::size_t>(r.Below(int(length)))] = '\0';
      break;
    case 3:  // bytes that do not decode: lone lead bytes, 0x80, 0xA0, 0xFD-0xFF
      for (std::size_t i = 0; i < length; ++i) record += r.Pick<char>({'\x81', '\x80', '\xa0', '\xfd', '\xff', 'x'});
      break;
    case 4:  // half-width katakana and ASCII
      for (std::size_t i = 0; i < length; ++i) record += r.Pick<char>({'\xb1', '\xdd', 'a', ' ', '\t', '\n', '\r'});
      break;
    default:  // all NUL
      record = std::string(length, '\0');
      break;
  }
  return record;
}

// Our record manager's failures other than end-of-file, from its status table.
inline const std::vector<std::int16_t>& Failures() {
  static const std::vector<std::int16_t> failures = [] {
    std::vector<std::int16_t> numbers;
#define NO_ROW(number, NAME, Name, meaning)
#define FAILURE_ROW(number, NAME, Name, meaning) \
  if (number != WBTRV32_STATUS_END_OF_FILE) numbers.push_back(number);
    WBTRV32_STATUS_TABLE(NO_ROW, FAILURE_ROW)
#undef NO_ROW
#undef FAILURE_ROW
    return numbers;
  }();
  return failures;
}

// Success about a third of the time, end-of-file, our failures, small
// numbers and any 16-bit number.
inline std::int16_t RandomStatus(Random& r) {
  const int kind = r.Below(100);
  if (kind < 35) return WBTRV32_STATUS_SUCCESS;
  if (kind < 50) return WBTRV32_STATUS_END_OF_FILE;
  if (kind < 70) return r.Pick(Failures());
  if (kind < 85) return static_cast<std::int16_t>(1 + r.Below(20));
  return static_cast<std::int16_t>(r.Below(65536) - 32768);
}

}  // namespace random_replies

#endif  // BTRVTEST_TESTS_SUPPORT_RANDOM_REPLIES_H_
