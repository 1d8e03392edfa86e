#include "wbtrv32/status.h"

#include "wbtrv32/wbtrv32.h"

namespace wbtrv32 {

// The one place where a kind of failure becomes a status number.
int16_t Status::Number() const {
  switch (code_) {
    case Code::kOk: return WBTRV32_STATUS_SUCCESS;
    case Code::kEndOfFile: return WBTRV32_STATUS_END_OF_FILE;
    case Code::kUnknownOperation: return WBTRV32_STATUS_UNKNOWN_OPERATION;
    case Code::kBadArgument: return WBTRV32_STATUS_BAD_ARGUMENT;
    case Code::kNotOpen: return WBTRV32_STATUS_NOT_OPEN;
    case Code::kAlreadyOpen: return WBTRV32_STATUS_ALREADY_OPEN;
    case Code::kBadKeyNumber: return WBTRV32_STATUS_BAD_KEY_NUMBER;
    case Code::kNoCurrentRecord: return WBTRV32_STATUS_NO_CURRENT_RECORD;
    case Code::kKeyChanged: return WBTRV32_STATUS_KEY_CHANGED;
    case Code::kDataBufferShort: return WBTRV32_STATUS_DATA_BUFFER_SHORT;
    case Code::kKeyBufferShort: return WBTRV32_STATUS_KEY_BUFFER_SHORT;
    case Code::kTooManyOpen: return WBTRV32_STATUS_TOO_MANY_OPEN;
    case Code::kBadPath: return WBTRV32_STATUS_BAD_PATH;
    case Code::kNotFound: return WBTRV32_STATUS_NOT_FOUND;
    case Code::kNoPermission: return WBTRV32_STATUS_NO_PERMISSION;
    case Code::kNotRegularFile: return WBTRV32_STATUS_NOT_REGULAR_FILE;
    case Code::kNotDataFile: return WBTRV32_STATUS_NOT_DATA_FILE;
    case Code::kBadVersion: return WBTRV32_STATUS_BAD_VERSION;
    case Code::kDamaged: return WBTRV32_STATUS_DAMAGED;
    case Code::kIoError: return WBTRV32_STATUS_IO_ERROR;
    case Code::kBusy: return WBTRV32_STATUS_BUSY;
    case Code::kFileExists: return WBTRV32_STATUS_FILE_EXISTS;
    case Code::kBadSpec: return WBTRV32_STATUS_BAD_SPEC;
    case Code::kBadRecord: return WBTRV32_STATUS_BAD_RECORD;
    case Code::kDuplicateKey: return WBTRV32_STATUS_DUPLICATE_KEY;
    case Code::kCancelled: return WBTRV32_STATUS_CANCELLED;
    case Code::kInternal: return WBTRV32_STATUS_INTERNAL;
  }
  return WBTRV32_STATUS_INTERNAL;
}

std::string Status::ToString() const {
  std::string text = StatusText(Number());
  if (!message_.empty()) {
    text += ": ";
    text += message_;
  }
  return text;
}

const char* StatusText(int number) { return wbtrv32_status_text(number); }

}  // namespace wbtrv32
