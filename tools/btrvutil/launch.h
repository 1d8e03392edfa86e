// Starting another program in btrvutil's place (record).
#ifndef BTRVTEST_TOOLS_BTRVUTIL_LAUNCH_H_
#define BTRVTEST_TOOLS_BTRVUTIL_LAUNCH_H_

#include <map>
#include <string>
#include <vector>

namespace btrvutil {

// The folder that holds the running btrvutil executable; "" if unknown.
std::string OwnFolder();

// `path` made absolute against the current directory (not resolved further).
std::string AbsolutePath(const std::string& path);

// Sets `environment`'s variables and replaces this process with args[0]
// (searched for on PATH when it holds no '/'), so that its exit status is
// btrvutil's. Returns only on failure, with *error saying why.
void ReplaceProcess(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& environment,
                    std::string* error);

}  // namespace btrvutil

#endif  // BTRVTEST_TOOLS_BTRVUTIL_LAUNCH_H_
