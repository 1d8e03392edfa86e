// The memory limit of this process's control group (Linux), which a load
// and a check keep their windows of copies within, as they keep within the
// machine's memory.
#ifndef WBTRV32_CGROUP_MEMORY_H_
#define WBTRV32_CGROUP_MEMORY_H_

#include <cstdint>
#include <optional>
#include <string>

namespace wbtrv32 {

// The lowest memory limit, in bytes, that this process's control groups
// set, read from the files under `root` ("/" on a running system; a test
// hands a folder of its own that holds proc/self/cgroup,
// proc/self/mountinfo and the groups' files):
//
// - the process's group comes from proc/self/cgroup: the line of the
//   version 1 hierarchy that holds the memory controller ("4:memory:/a/b",
//   also with other controllers beside it), else the version 2 line
//   ("0::/a/b");
// - proc/self/mountinfo says where that hierarchy is mounted, and which of
//   its groups the mount shows as its root (a container sees its own group
//   there);
// - the limit is memory.max (version 2; "max" sets none) or
//   memory.limit_in_bytes (version 1, whose "none" is a number near 2^63) of
//   the group and of each group above it up to the mount: the system holds
//   the group to the lowest of them. A group outside the mount's root is
//   held to what the mount's root says.
//
// std::nullopt when no group sets a limit, or when the files do not name
// the process's group (no control groups, another system).
std::optional<uint64_t> CgroupMemoryLimit(const std::string& root);

}  // namespace wbtrv32

#endif  // WBTRV32_CGROUP_MEMORY_H_
