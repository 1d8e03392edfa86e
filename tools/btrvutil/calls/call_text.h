// A call's values as people read them: the bytes of keys, records and paths
// as code page 932 text (in UTF-8), and operations by name. show and
// replay's differences write them.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_CALLS_CALL_TEXT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_CALLS_CALL_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/cp932.h"

namespace btrvutil {

// The name of an operation of our interface ("open", "close", "get first",
// "get next"), or "" for any other code.
std::string_view OperationName(std::uint16_t operation);

// An operation as --op gives it: a name of OperationName's (a '-' for the
// space also: "get-next"), or a code 0-65535. False for anything else.
bool ParseOperation(std::string_view text, std::uint16_t* operation);

// Writes bytes as text. Each character of code page 932 is its UTF-8 text;
// a byte that is no character (a control, a byte code page 932 leaves
// unassigned, half a double-byte character) is "\xNN".
class ValueText {
 public:
  ValueText();
  ValueText(const ValueText&) = delete;
  ValueText& operator=(const ValueText&) = delete;

  // Appends the text of `bytes`. With `marked` (one flag a byte), each run
  // of characters that holds a marked byte is enclosed in [ and ].
  void Append(std::string_view bytes, std::string* out,
              const std::vector<bool>* marked = nullptr);

  // Appends "TEXT" in double quotes, without the value's trailing spaces
  // and NULs, which it counts after it: "ABC" (+5 spaces, 90 NULs).
  void AppendQuoted(std::string_view bytes, std::string* out);

  // Appends "TEXT" of `bytes` as AppendQuoted does, with each character
  // that differs from `other` (or that `other` is too short to have)
  // enclosed in [ and ]: "ABC[D]EF" against "ABCxEF".
  void AppendCompared(std::string_view bytes, std::string_view other,
                      std::string* out);

  // Appends the bytes in hex, two digits each, separated by spaces.
  static void AppendHex(std::string_view bytes, std::string* out);

 private:
  // " (+5 spaces, 90 NULs)" for a value's trailing spaces and NULs.
  static void AppendTrimmed(std::string_view trimmed, std::string* out);
  void AppendSlowly(std::string_view bytes, std::string* out,
                    const std::vector<bool>* marked, std::size_t base);

  Cp932 cp932_;
  bool converter_ok_ = false;
  std::string scratch_;
};

// The length of `bytes` without its trailing spaces and NULs.
std::size_t TrimmedLength(std::string_view bytes);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_CALLS_CALL_TEXT_H_
