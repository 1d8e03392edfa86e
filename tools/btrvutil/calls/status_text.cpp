/*
 * Puts a status number into words; the parenthesised meaning is left out when the library answers
 * exactly "unknown status".
 */
#include "calls/status_text.h"

#include "wbtrv32/wbtrv32.h"

namespace btrvutil {

std::string DescribeNumber(int status) {
  return "status " + NumberAndMeaning(status);
}

std::string NumberAndMeaning(int status) {
  const std::string meaning = wbtrv32_status_text(status);
  std::string text = std::to_string(status);
  if (meaning != "unknown status") text += " (" + meaning + ")";
  return text;
}

}  // namespace btrvutil
