/*
 * Gives each test a private directory that lives as long as its TempDir object, plus helpers that
 * read, write and list what is in it. Failures while creating the directory or writing a file are
 * reported through GoogleTest.
 */
#include "temp_files.h"

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace btrv_test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/btrvtest-XXXXXX";
  // mkdtemp writes the final name over the X's in place, so pattern holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    return;
  }
  // Set only on success: an empty path_ tells the destructor that there is nothing to remove.
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Undo what a test may have left: a mount, or entries it may not delete.
  umount2(path_.c_str(), MNT_DETACH);
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
    // The iterator enters a directory when it advances, after this body, so the rights added here
    // also let it descend.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    umount2(entry.path().c_str(), MNT_DETACH);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write error that shows up only then is still seen by the
  // check below.
  out.close();
  EXPECT_TRUE(out.good()) << "writing " << path;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace btrv_test
