#include "wbtrv32/status.h"

#include "wbtrv32/wbtrv32.h"

namespace wbtrv32 {

// The one place where a kind of failure becomes a status number.
int16_t Status::Number() const {
  switch (code_) {
#define WBTRV32_STATUS_NUMBER_(number, NAME, Name, meaning) \
  case Code::k##Name: return WBTRV32_STATUS_##NAME;
    WBTRV32_STATUS_TABLE(WBTRV32_STATUS_NUMBER_, WBTRV32_STATUS_NUMBER_)
#undef WBTRV32_STATUS_NUMBER_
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
