/*
 * Turns statuses into text for messages: a Status gets its number, meaning and any detail after a
 * colon, a bare number gets its meaning only if it has one.
 */
#include "command.h"

#include "wbtrv32/wbtrv32.h"

namespace btrvutil {

std::string Describe(const wbtrv32::Status& status) {
  const int number = status.Number();
  std::string text = "status " + std::to_string(number) + " (" + wbtrv32::StatusText(number) + ")";
  if (!status.message().empty()) text += ": " + status.message();
  return text;
}

std::string DescribeNumber(int status) {
  const std::string meaning = wbtrv32_status_text(status);
  std::string text = "status " + std::to_string(status);
  if (meaning != "unknown status") text += " (" + meaning + ")";
  return text;
}

}  // namespace btrvutil
