// A status number that a BTRCALL library answered, as btrvutil shows it.
#ifndef BTRVTEST_TOOLS_BTRVUTIL_CALLS_STATUS_TEXT_H_
#define BTRVTEST_TOOLS_BTRVUTIL_CALLS_STATUS_TEXT_H_

#include <string>

namespace btrvutil {

// "status 207 (data file damaged or truncated)" for a number of ours,
// "status 42" for any other.
std::string DescribeNumber(int status);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_CALLS_STATUS_TEXT_H_
