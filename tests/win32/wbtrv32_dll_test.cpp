// wbtrv32.dll as a Windows program meets it: BTRCALL imported by name and
// bound when the process starts, native Windows paths in the system's ANSI
// code page, and the trace. run-dll-test makes the data file with the Linux
// btrvutil and names it in BTRV_TEST_DATA_FILE (a path on drive z:), with
// its records in key 1 order in BTRV_TEST_EXPECTED.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

// The program's declaration and the library's in one translation unit: a
// difference in the call's binary interface, calling convention included,
// fails to compile.
#include "btrcall_caller.h"
#include "record_manager/BtrvUnit2.h"
#include "wbtrv32/wbtrv32.h"
#include "wbtrv32/win32.h"

static_assert(std::is_same_v<decltype(&BTRCALL),
                             int16_t(BTRV_CALLCONV*)(uint16_t, void*, void*, int32_t*, void*, uint8_t, int8_t)>);

namespace {

namespace fs = std::filesystem;

using btrv_test::kGuard;
using Caller = btrv_test::BtrcallCaller;

// The sample file's shape: 96-byte records, key 1 the 6 bytes at offset 0.
constexpr size_t kKeyOneLength = 6;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `wide` in the system's ANSI code page; false if the code page lacks one of
// its characters.
bool ToAnsi(const std::wstring& wide, std::string* ansi) { return wbtrv32::win32::WideToCodePage(CP_ACP, wide, ansi); }

// A fresh folder under the system's temporary folder, removed with
// everything in it.
class TempFolder {
 public:
  TempFolder() {
    const fs::path base = fs::temp_directory_path();
    for (unsigned n = 0; n < 1000; ++n) {
      fs::path candidate = base / ("btrvtest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n));
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) {
        path_ = candidate;
        return;
      }
    }
    ADD_FAILURE() << "no fresh folder under " << base.string();
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  // The path of `name` in this folder, as ANSI code page bytes.
  std::string Ansi(const std::wstring& name) const {
    std::string ansi;
    EXPECT_TRUE(ToAnsi((path_ / name).wstring(), &ansi)) << "not in the ANSI code page";
    return ansi;
  }

 private:
  fs::path path_;
};

class DllOnLinuxFile : public ::testing::Test {
 protected:
  void SetUp() override {
    data_file_ = Environment("BTRV_TEST_DATA_FILE");
    const std::string expected_path = Environment("BTRV_TEST_EXPECTED");
    ASSERT_FALSE(data_file_.empty() || expected_path.empty())
        << "BTRV_TEST_DATA_FILE and BTRV_TEST_EXPECTED name the data file and its records (run-dll-test sets them)";
    const std::string expected = ReadBytes(expected_path);
    Caller c;
    ASSERT_EQ(c.Open(data_file_), 0) << data_file_;
    ASSERT_EQ(c.ReadFirst(1), 0);
    record_length_ = static_cast<size_t>(c.data_length);
    ASSERT_EQ(c.Close(), 0);
    ASSERT_EQ(expected.size() % record_length_, 0u) << "records of " << record_length_ << " bytes";
    for (size_t at = 0; at < expected.size(); at += record_length_) {
      expected_.push_back(expected.substr(at, record_length_));
    }
    ASSERT_GE(expected_.size(), 2u);
  }

  std::string data_file_;
  size_t record_length_ = 0;
  std::vector<std::string> expected_;  // in key 1 order, as btrvutil dumps them
};

TEST_F(DllOnLinuxFile, ReadsEveryRecordInKeyOneOrderThroughADrivePath) {
  ASSERT_EQ(data_file_.compare(0, 3, "z:\\"), 0) << data_file_;
  Caller c;
  ASSERT_EQ(c.Open(data_file_), 0);
  EXPECT_EQ(c.data_length, 280) << "open leaves the data length";
  std::vector<std::string> read;
  int16_t status = c.ReadFirst(1);
  while (status == 0) {
    read.push_back(c.Record());
    EXPECT_EQ(std::string(c.key.data(), kKeyOneLength), read.back().substr(0, kKeyOneLength))
        << "key buffer after record " << read.size();
    EXPECT_EQ(c.key[kKeyOneLength], ' ') << "bytes past the key value are left as they were";
    status = c.ReadNext(1);
  }
  EXPECT_EQ(status, WBTRV32_STATUS_END_OF_FILE);
  EXPECT_EQ(read, expected_);
  EXPECT_EQ(c.ReadNext(1), WBTRV32_STATUS_END_OF_FILE);
  EXPECT_EQ(c.Close(), 0);
  EXPECT_EQ(c.Close(), WBTRV32_STATUS_NOT_OPEN);
}

TEST_F(DllOnLinuxFile, TheSystemResolvesEverySpellingOfThePath) {
  std::string upper = data_file_;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  std::string slashes = data_file_;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"capitals", upper},
      {"slashes", slashes},
      {"a dot folder", data_file_.substr(0, 3) + ".\\" + data_file_.substr(3)},
  };
  for (const auto& test : cases) {
    Caller c;
    ASSERT_EQ(c.Open(test.path), 0) << test.name << ": " << test.path;
    EXPECT_EQ(c.ReadFirst(1), 0) << test.name;
    EXPECT_EQ(c.Record(), expected_[0]) << test.name;
    EXPECT_EQ(c.Close(), 0) << test.name;
  }
}

TEST_F(DllOnLinuxFile, OpensANameInTheAnsiCodePage) {
  // The first name the system's ANSI code page can spell, with bytes that
  // are not UTF-8 in the usual code pages.
  const std::wstring names[] = {L"r\u00e9sum\u00e9.btr", L"\u9867\u5ba2\u53f0\u5e33.btr", L"\u0444\u0430\u0439\u043b.btr"};
  TempFolder folder;
  for (const std::wstring& name : names) {
    std::string ansi;
    if (!ToAnsi((folder.path() / name).wstring(), &ansi)) continue;
    std::wstring source(data_file_.begin(), data_file_.end());  // ASCII
    ASSERT_TRUE(CopyFileW(source.c_str(), (folder.path() / name).c_str(), TRUE)) << GetLastError();
    Caller c;
    ASSERT_EQ(c.Open(ansi), 0) << ansi;
    EXPECT_EQ(c.ReadFirst(1), 0);
    EXPECT_EQ(c.Record(), expected_[0]);
    EXPECT_EQ(c.Close(), 0);
    return;
  }
  GTEST_SKIP() << "the ANSI code page " << GetACP() << " spells none of the names";
}

TEST(DllOpen, RefusalsByPath) {
  TempFolder folder;
  std::ofstream(folder.path() / L"empty.btr", std::ios::binary).flush();
  std::ofstream(folder.path() / L"text.btr", std::ios::binary) << std::string(200, 't');
  fs::create_directory(folder.path() / L"folder.btr");
  const struct {
    const char* name;
    std::string path;
    int16_t status;
  } cases[] = {
      {"missing file", folder.Ansi(L"missing.btr"), WBTRV32_STATUS_NOT_FOUND},
      {"missing folder", folder.Ansi(L"v4dat1\\ahshnf.btr"), WBTRV32_STATUS_NOT_FOUND},
      {"empty path", "", WBTRV32_STATUS_BAD_PATH},
      {"a folder", folder.Ansi(L"folder.btr"), WBTRV32_STATUS_NOT_REGULAR_FILE},
      {"empty file", folder.Ansi(L"empty.btr"), WBTRV32_STATUS_NOT_DATA_FILE},
      {"text file", folder.Ansi(L"text.btr"), WBTRV32_STATUS_NOT_DATA_FILE},
  };
  for (const auto& test : cases) {
    Caller c;
    EXPECT_EQ(c.Open(test.path), test.status) << test.name << ": " << test.path;
    EXPECT_EQ(c.data_length, 280) << test.name;
    EXPECT_EQ(c.Close(), WBTRV32_STATUS_NOT_OPEN) << test.name << ": a failed open leaves nothing open";
  }
}

// Sets a variable of the process's wide environment for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name_, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start) + " (no line end)");
  return lines;
}

TEST_F(DllOnLinuxFile, TracesOneLinePerCallToAFileNamedInTheWideEnvironment) {
  TempFolder folder;
  // Characters of no single ANSI code page: the name must go through as
  // UTF-16.
  const fs::path trace = folder.path() / L"trace-\u00e9\u30c8\u0444.log";
  {
    ScopedVariable variable(L"WBTRV32_TRACE", trace.wstring());
    Caller c;
    ASSERT_EQ(c.Open(data_file_), 0);
    ASSERT_EQ(c.ReadFirst(1), 0);
    ASSERT_EQ(c.ReadNext(1), 0);
    ASSERT_EQ(c.Close(), 0);
    ASSERT_EQ(c.Close(), WBTRV32_STATUS_NOT_OPEN);
  }
  // Unset: the next open reads the variable again and stops the trace.
  Caller after;
  ASSERT_EQ(after.Open(data_file_), 0);
  ASSERT_EQ(after.Close(), 0);

  const std::vector<std::string> lines = Lines(ReadBytes(trace));
  const std::string length = std::to_string(record_length_);
  const std::string path_length = std::to_string(data_file_.size());
  const std::string expected[] = {
      "op=0 key=0 dataLength=280->280 keyLength=" + path_length + " status=0",
      "op=12 key=1 dataLength=280->" + length + " keyLength=20 status=0",
      "op=6 key=1 dataLength=" + length + "->" + length + " keyLength=20 status=0",
      "op=1 key=0 dataLength=" + length + "->" + length + " keyLength=20 status=0",
      "op=1 key=0 dataLength=" + length + "->" + length + " keyLength=20 status=103",
  };
  ASSERT_EQ(lines.size(), std::size(expected)) << ReadBytes(trace);
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(lines[i], match, stamp) && match.position(0) == 0) << lines[i];
    EXPECT_EQ(match.suffix().str(), expected[i]) << "line " << i + 1;
  }
}

}  // namespace
