// The core's system seam on Windows: a file that is replaced passes on its
// attributes and access rules from the new file's first byte, a read-only
// one is refused before anything is made, and the writer's lock keeps a
// second writer out and leaves nothing behind.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "wbtrv32/drive_path.h"
#include "wbtrv32/env.h"
#include "wbtrv32/staged_file.h"

namespace wbtrv32 {
namespace {

std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<size_t>(
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), static_cast<int>(wide.size()))));
  return wide;
}

// A fresh folder under the system's temporary folder, removed with what it
// holds.
class TempFolder {
 public:
  TempFolder() {
    SetPathEncoding(PathEncoding::kUtf8);
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    path_ = std::string(base) + "wbtrv32-env-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(Env::Default()->RandomNumber() % 1000000);
    EXPECT_TRUE(CreateDirectoryW(Wide(path_).c_str(), nullptr)) << path_;
  }
  ~TempFolder() {
    for (const std::string& name : Names()) {
      const std::wstring file = Wide(File(name));
      SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(file.c_str());
    }
    RemoveDirectoryW(Wide(path_).c_str());
  }
  std::string File(const std::string& name) const { return path_ + "\\" + name; }

  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const HANDLE find = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

void Write(const std::string& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// The access rules of the file at `path` as SDDL text ("" if none can be
// read).
std::string Dacl(const std::string& path) {
  DWORD needed = 0;
  GetFileSecurityW(Wide(path).c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return "";
  std::vector<unsigned char> descriptor(needed);
  if (!GetFileSecurityW(Wide(path).c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed)) return "";
  char* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return "";
  }
  std::string dacl = text;
  LocalFree(text);
  return dacl;
}

// This process's user, as SDDL text ("S-1-5-21-...").
std::string UserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<unsigned char> user(needed);
  char* text = nullptr;
  std::string sid;
  if (needed > 0 && GetTokenInformation(token, TokenUser, user.data(), needed, &needed) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

// Access rules of its own (everything for this user, reading for the
// administrators, none inherited) on the file at `path`; false if the system
// does not keep them.
bool MakePrivate(const std::string& path, std::string* dacl) {
  const std::string rules = "D:P(A;;FA;;;" + UserSid() + ")(A;;FR;;;BA)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(rules.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  const bool set = SetFileSecurityW(Wide(path).c_str(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  *dacl = Dacl(path);
  return set && dacl->find(";;;BA)") != std::string::npos;
}

TEST(EnvWin32Test, AReadOnlyFileIsRefusedBeforeAnythingIsMade) {
  TempFolder folder;
  const std::string path = folder.File("f.btr");
  Write(path, "data");
  ASSERT_TRUE(SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
  std::unique_ptr<StagedFile> staged;
  const Status s = StagedFile::Create(Env::Default(), path, "load", &staged);
  EXPECT_EQ(s.code(), Status::Code::kNoPermission) << s.ToString();
  EXPECT_NE(s.message().find("read-only"), std::string::npos) << s.message();
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"f.btr"});
}

// The new file has the old one's attributes and access rules from its
// creation, so a file that only some users could read never is readable by
// more, and keeps them once in place. (Where the system keeps neither, as
// Wine on some file systems, there is nothing to show.)
TEST(EnvWin32Test, TheNewFileHasTheOldOnesAttributesAndAccessRules) {
  TempFolder folder;
  const std::string path = folder.File("f.btr");
  Write(path, "old");
  std::string dacl;
  const bool rules = MakePrivate(path, &dacl);
  SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  const bool hidden = (GetFileAttributesW(Wide(path).c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0;
  std::unique_ptr<StagedFile> staged;
  ASSERT_TRUE(StagedFile::Create(Env::Default(), path, "load", &staged).ok());
  if (hidden) {
    EXPECT_NE(GetFileAttributesW(Wide(staged->temporary()).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  }
  if (rules) {
    EXPECT_EQ(Dacl(staged->temporary()), dacl);
  }
  ASSERT_TRUE(staged->file()->Write("new").ok());
  ASSERT_TRUE(staged->Commit(StagedFile::Placement::kReplace).ok());
  if (hidden) {
    EXPECT_NE(GetFileAttributesW(Wide(path).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  }
  if (rules) {
    EXPECT_EQ(Dacl(path), dacl);
  }
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"f.btr"});
  if (!rules || !hidden) {
    GTEST_SKIP() << "this system keeps " << (rules ? "" : "no access rules of a file's own (" + dacl + ")")
                 << (rules || hidden ? "" : " and ") << (hidden ? "" : "no hidden attribute");
  }
}

TEST(EnvWin32Test, TheWritersLockKeepsASecondWriterOutAndLeavesNothing) {
  TempFolder folder;
  const std::string path = folder.File("f.btr");
  Write(path, "data");
  std::unique_ptr<FileLock> first, second;
  ASSERT_TRUE(LockForWriting(Env::Default(), path, {}, &first).ok());
  EXPECT_EQ(Env::Default()->LockFile(folder.File(".f.btr.lock"), &second).code(), Status::Code::kBusy);
  first.reset();
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"f.btr"});
  EXPECT_TRUE(Env::Default()->LockFile(folder.File(".f.btr.lock"), &second).ok());
  second.reset();
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"f.btr"});
}

}  // namespace
}  // namespace wbtrv32
