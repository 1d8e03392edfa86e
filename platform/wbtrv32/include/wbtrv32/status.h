// Status: the result of every core operation. Errors are values: a function
// that can fail returns a Status and reports its results through pointer
// arguments; the compiler refuses a Status left unread. A function that
// cannot fail returns its value instead. The kinds and their numbers come
// from the one status table in wbtrv32.h.
#ifndef WBTRV32_STATUS_H_
#define WBTRV32_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "wbtrv32/wbtrv32.h"

namespace wbtrv32 {

class [[nodiscard]] Status {
 public:
  // One kind per status number of wbtrv32.h's table; Number() maps them.
  enum class Code : uint8_t {
#define WBTRV32_STATUS_CODE_(number, NAME, Name, meaning) k##Name,
    WBTRV32_STATUS_TABLE(WBTRV32_STATUS_CODE_, WBTRV32_STATUS_CODE_)
#undef WBTRV32_STATUS_CODE_
  };

  // Success.
  Status() = default;

  static Status OK() { return Status(); }

  // One factory per failure of the table, named as its kind:
  // Status::NotFound(path), Status::EndOfFile(), ... `detail` (a path, a
  // record number...) becomes message().
#define WBTRV32_STATUS_FACTORY_(number, NAME, Name, meaning) \
  static Status Name(std::string_view detail = {}) { return Status(Code::k##Name, detail); }
#define WBTRV32_STATUS_NO_FACTORY_(number, NAME, Name, meaning)
  WBTRV32_STATUS_TABLE(WBTRV32_STATUS_NO_FACTORY_, WBTRV32_STATUS_FACTORY_)
#undef WBTRV32_STATUS_NO_FACTORY_
#undef WBTRV32_STATUS_FACTORY_

  // A status of the kind `code` (kOk is success, whatever `detail` says):
  // a failure passed on with a message of its own.
  static Status Of(Code code, std::string_view detail = {}) {
    return code == Code::kOk ? Status() : Status(code, detail);
  }

  bool ok() const { return code_ == Code::kOk; }
  bool IsEndOfFile() const { return code_ == Code::kEndOfFile; }
  Code code() const { return code_; }

  // The detail given to the factory (a path, a record number...); may be
  // empty.
  const std::string& message() const { return message_; }

  // The status number that BTRCALL returns for this status (wbtrv32.h).
  int16_t Number() const;

  // "<meaning of the number>: <message>", or the meaning alone when there is
  // no message; "success" for OK.
  std::string ToString() const;

 private:
  Status(Code code, std::string_view msg) : code_(code), message_(msg) {}

  Code code_ = Code::kOk;
  std::string message_;
};

// The one-line meaning of a status number ("unknown status" for a number the
// library never returns). Static text.
const char* StatusText(int number);

}  // namespace wbtrv32

#endif  // WBTRV32_STATUS_H_
