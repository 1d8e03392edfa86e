#include "wbtrv32/cgroup_memory.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace wbtrv32 {
namespace {

// Version 1 says "no limit" with the largest number of whole pages below
// 2^63 (9223372036854771712 with 4 KiB pages): from 2^62 on, no memory is
// that large.
constexpr uint64_t kNoLimitFrom = uint64_t{1} << 62;

std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool Contains(const std::vector<std::string_view>& parts, std::string_view part) {
  return std::find(parts.begin(), parts.end(), part) != parts.end();
}

// A path field of mountinfo, its octal escapes ("\040" for a space) undone.
std::string Unescape(std::string_view field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

struct Group {
  bool version2 = false;
  std::string path;  // in its hierarchy, from its root: "/a/b"
};

// The process's group in the hierarchy that holds the memory controller,
// from proc/self/cgroup.
std::optional<Group> GroupOf(const std::string& text) {
  std::optional<Group> unified;
  for (std::string_view line : Split(text, '\n')) {
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (controllers.empty()) {
      if (line.substr(0, first) == "0") unified = Group{true, path};
    } else if (Contains(Split(controllers, ','), "memory")) {
      return Group{false, path};
    }
  }
  return unified;
}

struct Mount {
  std::string root;   // the group the mount shows at its top
  std::string point;  // where it is mounted
};

// Where that hierarchy is mounted, from proc/self/mountinfo: "ID PARENT
// MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS".
std::optional<Mount> MountOf(const std::string& text, bool version2) {
  for (std::string_view line : Split(text, '\n')) {
    const std::vector<std::string_view> fields = Split(line, ' ');
    const auto dash = std::find(fields.begin() + std::min<size_t>(fields.size(), 6), fields.end(), "-");
    if (fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    const bool ours = version2 ? type == "cgroup2" : type == "cgroup" && Contains(Split(dash[3], ','), "memory");
    if (ours) return Mount{Unescape(fields[3]), Unescape(fields[4])};
  }
  return std::nullopt;
}

// The limit that the group whose folder this is sets, if it sets one.
std::optional<uint64_t> LimitIn(const std::string& folder, bool version2) {
  std::optional<std::string> text = ReadText(folder + (version2 ? "/memory.max" : "/memory.limit_in_bytes"));
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  if (text->empty() || text->size() > 20 || text->find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;  // "max", or nothing a limit is written as
  }
  uint64_t bytes = 0;
  for (const char digit : *text) {
    const uint64_t next = bytes * 10 + static_cast<uint64_t>(digit - '0');
    if (next / 10 != bytes) return std::nullopt;
    bytes = next;
  }
  if (bytes >= kNoLimitFrom) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<uint64_t> CgroupMemoryLimit(const std::string& root) {
  std::string base = root;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::optional<std::string> cgroup = ReadText(base + "/proc/self/cgroup");
  const std::optional<Group> group = cgroup ? GroupOf(*cgroup) : std::nullopt;
  if (!group) return std::nullopt;
  const std::optional<std::string> mountinfo = ReadText(base + "/proc/self/mountinfo");
  const std::optional<Mount> mount = mountinfo ? MountOf(*mountinfo, group->version2) : std::nullopt;
  if (!mount) return std::nullopt;

  // The group's folder under the mount. A group outside the mount's root
  // (another container's, or "/../x" from a namespace that does not hold
  // it) is held to what the mount's root sets.
  std::string below;
  const std::string top = mount->root == "/" ? std::string() : mount->root;
  if (group->path.compare(0, top.size(), top) == 0 &&
      (group->path.size() == top.size() || group->path[top.size()] == '/')) {
    below = group->path.substr(top.size());
  }
  if (Contains(Split(below, '/'), "..")) below.clear();
  while (!below.empty() && below.back() == '/') below.pop_back();

  std::string mount_folder = base + mount->point;
  while (!mount_folder.empty() && mount_folder.back() == '/') mount_folder.pop_back();
  std::string folder = mount_folder + below;
  std::optional<uint64_t> lowest;
  for (;;) {
    const std::optional<uint64_t> limit = LimitIn(folder, group->version2);
    if (limit && (!lowest || *limit < *lowest)) lowest = limit;
    if (folder.size() <= mount_folder.size()) return lowest;
    folder.erase(folder.rfind('/'));
  }
}

}  // namespace wbtrv32
