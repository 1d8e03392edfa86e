// A status number that a BTRCALL library answered, as btrvutil shows it.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_CALLS_STATUS_TEXT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_CALLS_STATUS_TEXT_H_

#include <string>

namespace btrvutil {

// "status 207 (data file damaged or truncated)" for a number of ours,
// "status 42" for any other.
std::string DescribeNumber(int status);

// The same without "status ", for a text that names the status already:
// "207 (data file damaged or truncated)", "42".
std::string NumberAndMeaning(int status);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_CALLS_STATUS_TEXT_H_
