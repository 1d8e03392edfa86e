// The control group's memory limit, read from fixture files laid out as
// Linux lays out /proc/self and the control group file systems.
#include "wbtrv32/cgroup_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_files.h"

namespace wbtrv32 {
namespace {

// Held in 64 bits so that multiples stay exact: 3 * kGiB is 3221225472, more than a signed 32-bit
// int can hold.
constexpr uint64_t kGiB = uint64_t{1} << 30;

// mountinfo lines of the usual mounts: version 2 alone, and version 1 with
// the memory controller (beside a version 2 tree holding none, as systemd's
// hybrid layout has it).
const std::string kUnifiedMounts =
    "24 1 0:22 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// Two of these mounts could answer for memory, and the option list after the "cgroup" type tells
// them apart: only the one listing "memory" holds version 1 limits. The cpu line has no "shared:N"
// field before the " - ", so a reader has to look for that separator and cannot count fields.
const std::string kHybridMounts =
    "24 1 0:22 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "31 24 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,nosuid,relatime shared:9 - cgroup cgroup rw,memory\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// 2^63 - 4096, the largest signed 64-bit number rounded down to a 4096-byte page, which Linux
// reports for a version 1 group without a limit.
constexpr char kUnlimitedV1[] = "9223372036854771712\n";

TEST(CgroupMemoryTest, ReadsTheLowestLimitOfTheProcesssGroups) {
  struct Case {
    const char* what;
    std::string cgroup;                        // proc/self/cgroup; "" for none
    // The fourth and fifth fields decide where a group's files lie: the hierarchy's path shown at
    // the mount, then the mount point. With /docker/4f1e mounted at /sys/fs/cgroup, the group
    // /docker/4f1e reads sys/fs/cgroup/memory.max.
    std::string mountinfo;                     // proc/self/mountinfo
    // Names have no leading slash and are spelled as on disk, so the mount point written \040 in
    // mountinfo has a plain space here.
    std::map<std::string, std::string> files;  // under the fixture's root
    // In bytes; nullopt where no group sets a limit or none can be read.
    std::optional<uint64_t> limit;
  };
  // Several cases plant a file that must not be read, with a value that would show in the result:
  // the hybrid case's 1 GiB under unified, where the memory controller belongs to version 1, and
  // the 1 byte in sys/fs/other, reached only by following ".." out of the mount.
  const std::vector<Case> cases = {
      {"version 2, max",
       "0::/user.slice/session-2.scope\n",
       kUnifiedMounts,
       {{"sys/fs/cgroup/user.slice/session-2.scope/memory.max", "max\n"},
        {"sys/fs/cgroup/user.slice/memory.max", "max\n"}},
       std::nullopt},
      {"version 2, a number", "0::/box\n", kUnifiedMounts, {{"sys/fs/cgroup/box/memory.max", "1073741824\n"}}, kGiB},
      {"version 2, nested: the lowest of the group and those above it",
       "0::/a/b/c\n",
       kUnifiedMounts,
       {{"sys/fs/cgroup/a/b/c/memory.max", "max\n"},
        {"sys/fs/cgroup/a/b/memory.max", "4294967296\n"},
        {"sys/fs/cgroup/a/memory.max", "2147483648\n"}},
       2 * kGiB},
      {"version 2, nested: a lower limit deeper down",
       "0::/a/b\n",
       kUnifiedMounts,
       {{"sys/fs/cgroup/a/b/memory.max", "536870912\n"}, {"sys/fs/cgroup/a/memory.max", "1073741824\n"}},
       kGiB / 2},
      {"version 2, the root group (which has no memory.max)", "0::/\n", kUnifiedMounts, {}, std::nullopt},
      {"version 1, no limit (a number near 2^63)",
       "5:memory:/user.slice\n1:cpu,cpuacct:/user.slice\n0::/\n",
       kHybridMounts,
       {{"sys/fs/cgroup/memory/user.slice/memory.limit_in_bytes", kUnlimitedV1},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", kUnlimitedV1},
        {"sys/fs/cgroup/unified/memory.max", "1073741824\n"}},
       std::nullopt},
      {"version 1, a limit above, the memory controller beside another",
       "4:cpu,memory:/process_api/78b9\n0::/\n",
       "24 1 0:22 / / rw - ext4 /dev/sda1 rw\n"
       "35 24 0:32 / /sys/fs/cgroup/cpu,memory rw,relatime - cgroup cgroup rw,cpu,memory\n",
       {{"sys/fs/cgroup/cpu,memory/process_api/78b9/memory.limit_in_bytes", kUnlimitedV1},
        {"sys/fs/cgroup/cpu,memory/process_api/memory.limit_in_bytes", "3221225472\n"}},
       3 * kGiB},
      {"a container's own group as the mount's root",
       "0::/docker/4f1e\n",
       "24 1 0:22 / / rw - overlay overlay rw\n"
       "30 24 0:26 /docker/4f1e /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n",
       {{"sys/fs/cgroup/memory.max", "1073741824\n"}},
       kGiB},
      {"a group outside the mount's root: the root's limit",
       "0::/../other\n",
       "24 1 0:22 / / rw - overlay overlay rw\n"
       "30 24 0:26 / /sys/fs/cgroup ro - cgroup2 cgroup rw\n",
       {{"sys/fs/cgroup/memory.max", "536870912\n"}, {"sys/fs/other/memory.max", "1\n"}},
       kGiB / 2},
      {"a mount point with a space in its name",
       "0::/box\n",
       "30 24 0:26 / /cgroup\\040tree rw - cgroup2 cgroup2 rw\n",
       {{"cgroup tree/box/memory.max", "1073741824\n"}},
       kGiB},
      {"no control groups", "", kUnifiedMounts, {{"sys/fs/cgroup/memory.max", "1073741824\n"}}, std::nullopt},
      {"a group, but its hierarchy is not mounted",
       "0::/box\n",
       "24 1 0:22 / / rw - ext4 /dev/sda1 rw\n",
       {{"sys/fs/cgroup/box/memory.max", "1073741824\n"}},
       std::nullopt},
      {"a limit that is no number",
       "0::/box\n",
       kUnifiedMounts,
       {{"sys/fs/cgroup/box/memory.max", "lots\n"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A directory for each case: several write sys/fs/cgroup/box/memory.max, and a file left by
    // one would answer for the next.
    test::TempDir root;
    const auto write = [&root](const std::string& name, const std::string& bytes) {
      // Directories that exist already are no error, so nested groups can be written in whatever
      // order the map gives.
      std::filesystem::create_directories(std::filesystem::path(root.File(name)).parent_path());
      test::WriteBytes(root.File(name), bytes);
    };
    // An empty string leaves the file absent, not present with no lines.
    if (!c.cgroup.empty()) write("proc/self/cgroup", c.cgroup);
    write("proc/self/mountinfo", c.mountinfo);
    for (const auto& [name, bytes] : c.files) write(name, bytes);
    // The directory stands in for "/", so absolute mount points are looked up beneath it and the
    // machine's own groups play no part.
    EXPECT_EQ(CgroupMemoryLimit(root.path()), c.limit) << c.what;
  }
}

}  // namespace
}  // namespace wbtrv32
