// The call recorder's wbtrv32.dll as a Windows program meets it, loaded by
// its path in front of a target that sets the thread's last-error value
// (last_error_target.cpp): after each call the program finds the target's
// value, never the recorder's (which writes the trace with WriteFile).
//
// The recorder is the package's recorder\wbtrv32.dll beside this program
// (run-dll-test --package), or the one BTRV_TEST_RECORDER names; the target
// is BTRV_TEST_TARGET. Paths from Linux ("/...") lie on drive z:.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "wbtrv32/wbtrv32.h"

namespace {

using Btrcall = int16_t(WBTRV32_CALLCONV*)(uint16_t, void*, void*, int32_t*, void*, uint8_t, int8_t);

// The variable's value, a Linux path turned into one on drive z:.
std::string WindowsPath(const char* variable) {
  const char* value = std::getenv(variable);
  std::string path = value != nullptr ? value : "";
  if (!path.empty() && path[0] == '/') path = "z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string FolderOfThisProgram() {
  char name[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, name, MAX_PATH);
  const std::string path(name, n);
  return path.substr(0, path.find_last_of("\\/"));
}

TEST(RecorderLastErrorTest, TheCallerFindsTheTargetsLastErrorValue) {
  std::string recorder = WindowsPath("BTRV_TEST_RECORDER");
  if (recorder.empty()) recorder = FolderOfThisProgram() + "\\recorder\\wbtrv32.dll";
  const std::string target = WindowsPath("BTRV_TEST_TARGET");
  ASSERT_FALSE(target.empty()) << "BTRV_TEST_TARGET names the target library";
  char folder[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
  const std::string trace =
      std::string(folder) + "btrvtest-recorder-" + std::to_string(GetCurrentProcessId()) + ".trace";
  ASSERT_TRUE(SetEnvironmentVariableA("WBTRV32_RECORD_TARGET", target.c_str()));
  ASSERT_TRUE(SetEnvironmentVariableA("WBTRV32_RECORD_TO", trace.c_str()));

  const HMODULE library = LoadLibraryA(recorder.c_str());
  ASSERT_NE(library, nullptr) << recorder << ": error " << GetLastError();
  const auto btrcall = reinterpret_cast<Btrcall>(reinterpret_cast<void*>(GetProcAddress(library, "BTRCALL")));
  ASSERT_NE(btrcall, nullptr);

  struct Case {
    const char* what;
    bool target_sets;  // else it leaves the caller's value
    DWORD value;       // what the target sets
  };
  const Case cases[] = {
      {"the first call, which loads the target", true, 1234},
      {"a target that sets no error", true, ERROR_SUCCESS},
      {"a target's own error", true, ERROR_FILE_NOT_FOUND},
      {"a target that leaves the value alone", false, 0},
  };
  for (const Case& c : cases) {
    unsigned char block[WBTRV32_POSITION_BLOCK_SIZE] = {};
    char data[8] = {};
    char key[8] = {};
    int32_t length = static_cast<int32_t>(c.value);
    SetLastError(77);  // the caller's, before the call
    const int16_t status = btrcall(WBTRV32_OP_READ_FIRST, block, data, c.target_sets ? &length : nullptr, key, 8, 0);
    const DWORD after = GetLastError();
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_EQ(after, c.target_sets ? c.value : 77u) << c.what;
  }

  // The calls were recorded: the trace was written every time.
  std::ifstream in(trace, std::ios::binary);
  const std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  DeleteFileA(trace.c_str());
  std::size_t calls = 0;
  for (std::size_t at = recorded.find("\ncall "); at != std::string::npos; at = recorded.find("\ncall ", at + 1)) {
    ++calls;
  }
  EXPECT_EQ(calls, std::size(cases)) << recorded;
}

}  // namespace
