// Status: the result of every core operation. Errors are values: a function
// that can fail returns a Status and reports its results through pointer
// arguments.
#ifndef WBTRV32_STATUS_H_
#define WBTRV32_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace wbtrv32 {

class Status {
 public:
  // One kind per status number of wbtrv32.h; Number() maps them.
  enum class Code : uint8_t {
    kOk,
    kEndOfFile,
    kUnknownOperation,
    kBadArgument,
    kNotOpen,
    kAlreadyOpen,
    kBadKeyNumber,
    kNoCurrentRecord,
    kKeyChanged,
    kDataBufferShort,
    kKeyBufferShort,
    kTooManyOpen,
    kBadPath,
    kNotFound,
    kNoPermission,
    kNotRegularFile,
    kNotDataFile,
    kBadVersion,
    kDamaged,
    kIoError,
    kBusy,
    kFileExists,
    kBadSpec,
    kBadRecord,
    kDuplicateKey,
    kCancelled,
    kInternal,
  };

  // Success.
  Status() = default;

  static Status OK() { return Status(); }
  static Status EndOfFile() { return Status(Code::kEndOfFile, {}); }
  static Status UnknownOperation(std::string_view msg) { return Status(Code::kUnknownOperation, msg); }
  static Status BadArgument(std::string_view msg) { return Status(Code::kBadArgument, msg); }
  static Status NotOpen() { return Status(Code::kNotOpen, {}); }
  static Status AlreadyOpen() { return Status(Code::kAlreadyOpen, {}); }
  static Status BadKeyNumber(std::string_view msg) { return Status(Code::kBadKeyNumber, msg); }
  static Status NoCurrentRecord() { return Status(Code::kNoCurrentRecord, {}); }
  static Status KeyChanged() { return Status(Code::kKeyChanged, {}); }
  static Status DataBufferShort() { return Status(Code::kDataBufferShort, {}); }
  static Status KeyBufferShort() { return Status(Code::kKeyBufferShort, {}); }
  static Status TooManyOpen() { return Status(Code::kTooManyOpen, {}); }
  static Status BadPath(std::string_view msg) { return Status(Code::kBadPath, msg); }
  static Status NotFound(std::string_view msg) { return Status(Code::kNotFound, msg); }
  static Status NoPermission(std::string_view msg) { return Status(Code::kNoPermission, msg); }
  static Status NotRegularFile(std::string_view msg) { return Status(Code::kNotRegularFile, msg); }
  static Status NotDataFile(std::string_view msg) { return Status(Code::kNotDataFile, msg); }
  static Status BadVersion(std::string_view msg) { return Status(Code::kBadVersion, msg); }
  static Status Damaged(std::string_view msg) { return Status(Code::kDamaged, msg); }
  static Status IoError(std::string_view msg) { return Status(Code::kIoError, msg); }
  static Status Busy(std::string_view msg) { return Status(Code::kBusy, msg); }
  static Status FileExists(std::string_view msg) { return Status(Code::kFileExists, msg); }
  static Status BadSpec(std::string_view msg) { return Status(Code::kBadSpec, msg); }
  static Status BadRecord(std::string_view msg) { return Status(Code::kBadRecord, msg); }
  static Status DuplicateKey(std::string_view msg) { return Status(Code::kDuplicateKey, msg); }
  static Status Cancelled(std::string_view msg) { return Status(Code::kCancelled, msg); }
  static Status Internal(std::string_view msg) { return Status(Code::kInternal, msg); }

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
