// Temporary directories and whole-file reads and writes for tests.
#ifndef BTRVTEST_TESTS_SUPPORT_TEMP_FILES_H_
#define BTRVTEST_TESTS_SUPPORT_TEMP_FILES_H_

#include <string>
#include <vector>

namespace btrv_test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it,
// including read-only entries and mounts that a test left behind. A failure
// to create it fails the current test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The file's bytes; empty if it cannot be read.
std::string ReadBytes(const std::string& path);
// Replaces the file's content; a failed write fails the current test.
void WriteBytes(const std::string& path, const std::string& bytes);
// Names in `dir`, sorted.
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace btrv_test

#endif  // BTRVTEST_TESTS_SUPPORT_TEMP_FILES_H_
