// The core's Windows side in this process: a data file that readers hold
// while a load replaces it, names in a code page without a guess, and the
// critical-error box kept out of the way of an open.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "wbtrv32/bulk_loader.h"
#include "wbtrv32/data_file.h"
#include "wbtrv32/drive_path.h"
#include "wbtrv32/win32.h"

namespace {

namespace fs = std::filesystem;
using wbtrv32::Status;

// A fresh folder under the system's temporary folder, removed with
// everything in it.
class TempFolder {
 public:
  TempFolder() {
    const fs::path base = fs::temp_directory_path();
    for (unsigned n = 0; n < 1000 && path_.empty(); ++n) {
      fs::path candidate = base / ("btrvtest-win32-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n));
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) path_ = candidate;
    }
    if (path_.empty()) ADD_FAILURE() << "no fresh folder under " << base.string();
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The path of `name` in this folder, as the core takes it (UTF-8).
  std::string Utf8(const std::wstring& name) const { return (path_ / name).u8string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Paths reach the core as UTF-8, as btrvutil hands them.
class CoreOnWindows : public ::testing::Test {
 protected:
  void SetUp() override { wbtrv32::SetPathEncoding(wbtrv32::PathEncoding::kUtf8); }
};

const wbtrv32::FileSpec kLayout{8, {{0, 4, false}}};

// Loads `records` (each kLayout's length) into the data file at `path`.
Status Load(const std::string& path, const std::vector<std::string>& records) {
  std::unique_ptr<wbtrv32::BulkLoader> loader;
  Status s = wbtrv32::BulkLoader::Begin(path, &loader);
  for (const std::string& record : records) {
    if (s.ok()) s = loader->Add(record);
  }
  if (s.ok()) s = loader->Commit();
  return s;
}

std::vector<std::string> KeyOrder(wbtrv32::DataFile* file) {
  std::vector<std::string> records;
  wbtrv32::RecordView view;
  for (uint64_t position = 1; file->ReadAt(0, position, &view).ok(); ++position) {
    records.emplace_back(view.data);
  }
  return records;
}

// The promise of a POSIX system: a load replaces the file and readers go on
// with the one they opened. Our readers open the file sharing its deletion,
// so that the system may rename another over it; where it may not (FAT, a
// network share, a system before Windows 10, Wine), the load is refused
// after a moment with what to do, and the file stays as it was.
TEST_F(CoreOnWindows, ALoadOverAFileThatAReaderHolds) {
  TempFolder folder;
  const std::string path = folder.Utf8(L"held.btr");
  ASSERT_TRUE(wbtrv32::CreateDataFile(path, kLayout, wbtrv32::IfExists::kFail).ok());
  ASSERT_TRUE(Load(path, {"0002 old", "0001 old"}).ok());

  std::unique_ptr<wbtrv32::DataFile> reader;
  ASSERT_TRUE(wbtrv32::DataFile::Open(path, &reader).ok());
  wbtrv32::RecordView first;
  ASSERT_TRUE(reader->ReadAt(0, 1, &first).ok());

  // Every handle the reader holds lets a writer delete (and so replace) the
  // file: an open for deletion that shares everything is not refused.
  const HANDLE for_deletion =
      CreateFileW((folder.path() / L"held.btr").c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(for_deletion, INVALID_HANDLE_VALUE) << "a reader's handle does not share deletion: " << GetLastError();
  if (for_deletion != INVALID_HANDLE_VALUE) CloseHandle(for_deletion);

  const Status load = Load(path, {"0003 new"});
  std::unique_ptr<wbtrv32::DataFile> after;
  ASSERT_TRUE(wbtrv32::DataFile::Open(path, &after).ok());
  if (load.ok()) {
    EXPECT_EQ(after->record_count(), 3u) << "the load replaced the file";
  } else {
    EXPECT_EQ(load.code(), Status::Code::kBusy) << load.ToString();
    EXPECT_EQ(load.message(), path + ": cannot replace it: " + path +
                                  " is open in another program (btrvtest after OPEN, a dump, a check); close it and "
                                  "load again");
    EXPECT_EQ(after->record_count(), 2u) << "a refused load leaves the file as it was";
  }
  // Either way the reader reads on in the file it opened.
  EXPECT_EQ(KeyOrder(reader.get()), (std::vector<std::string>{"0001 old", "0002 old"}));
  reader.reset();
  after.reset();
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().filename(), L"held.btr") << "left behind";
  }
}

// An Env whose every look at the interrupt is a sign that a load goes on.
class Signalling : public wbtrv32::EnvWrapper {
 public:
  explicit Signalling(HANDLE event) : EnvWrapper(wbtrv32::Env::Default()), event_(event) {}
  bool Interrupted() override {
    SetEvent(event_);
    return false;
  }

 private:
  HANDLE event_;
};

// A program that holds the file a moment without sharing its deletion (a
// virus scanner, the search indexer) delays the load, which tries again,
// and does not fail it.
TEST_F(CoreOnWindows, ALoadWaitsForAProgramThatHoldsTheFileAMoment) {
  TempFolder folder;
  const std::string path = folder.Utf8(L"scanned.btr");
  ASSERT_TRUE(wbtrv32::CreateDataFile(path, kLayout, wbtrv32::IfExists::kFail).ok());
  const HANDLE scanner = CreateFileW((folder.path() / L"scanned.btr").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE) << GetLastError();
  // The load looks at the interrupt between its steps and last just before
  // it replaces the file: the "scanner" lets go a fifth of a second after
  // that, well within the two seconds that the load waits.
  const HANDLE asked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Signalling signalling(asked);
  wbtrv32::WriteOptions options;
  options.env = &signalling;
  std::unique_ptr<wbtrv32::BulkLoader> loader;
  ASSERT_TRUE(wbtrv32::BulkLoader::Begin(path, &loader, options).ok());
  ASSERT_TRUE(loader->Add("0001 new").ok());
  std::thread letting_go([asked, scanner] {
    WaitForSingleObject(asked, INFINITE);
    while (WaitForSingleObject(asked, 200) == WAIT_OBJECT_0) {
    }
    CloseHandle(scanner);
  });
  const Status s = loader->Commit();
  SetEvent(asked);
  letting_go.join();
  CloseHandle(asked);
  EXPECT_TRUE(s.ok()) << s.ToString();
  std::unique_ptr<wbtrv32::DataFile> after;
  ASSERT_TRUE(wbtrv32::DataFile::Open(path, &after).ok());
  EXPECT_EQ(after->record_count(), 1u);
}

// The system's words for an error come in the paths' encoding, UTF-8 here,
// whatever the ANSI code page (on a Japanese system FormatMessageA would
// give code page 932 bytes).
TEST_F(CoreOnWindows, AnErrorHasTheSystemsWordsInUtf8) {
  TempFolder folder;
  std::unique_ptr<wbtrv32::DataFile> file;
  const Status s = wbtrv32::DataFile::Open(folder.Utf8(L"\u898b\u3064\u304b\u3089\u306a\u3044.btr"), &file);
  ASSERT_EQ(s.code(), Status::Code::kNotFound) << s.ToString();
  wchar_t* words = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      ERROR_FILE_NOT_FOUND, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  ASSERT_GT(length, 0u);
  std::wstring text(words, length);
  LocalFree(words);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  std::string utf8(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                           nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                      static_cast<int>(utf8.size()), nullptr, nullptr);
  EXPECT_NE(s.message().find("Windows error 2 (" + utf8 + ")"), std::string::npos)
      << s.message() << " (ANSI code page " << GetACP() << ")";
}

// WideCharToMultiByte refuses WC_NO_BEST_FIT_CHARS and the flag that says a
// default character was used for UTF-8, also where UTF-8 is the ANSI code
// page ("use Unicode UTF-8 for worldwide language support"), which Wine
// does not copy: the flags chosen per code page, and what they make.
TEST(WindowsText, ExactConversionPerCodePage) {
  const struct {
    UINT code_page;
    DWORD flags;
    bool ask_if_default_used;
  } cases[] = {
      {932, WC_NO_BEST_FIT_CHARS, true},
      {1252, WC_NO_BEST_FIT_CHARS, true},
      {65001, WC_ERR_INVALID_CHARS, false},
  };
  for (const auto& c : cases) {
    const wbtrv32::win32::ExactConversion how = wbtrv32::win32::ExactConversionTo(c.code_page);
    EXPECT_EQ(how.flags, c.flags) << c.code_page;
    EXPECT_EQ(how.ask_if_default_used, c.ask_if_default_used) << c.code_page;
  }
  const wbtrv32::win32::ExactConversion acp = wbtrv32::win32::ExactConversionTo(CP_ACP);
  EXPECT_EQ(acp.flags, wbtrv32::win32::ExactConversionTo(GetACP()).flags) << "CP_ACP is the ANSI code page";

  std::string bytes;
  EXPECT_TRUE(wbtrv32::win32::WideToCodePage(65001, L"\u30c7\u30fc\u30bf", &bytes));
  EXPECT_EQ(bytes, "\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf");
  EXPECT_TRUE(wbtrv32::win32::WideToCodePage(932, L"\u30c7\u30fc\u30bf\\x", &bytes));
  EXPECT_EQ(bytes, "\x83\x66\x81\x5b\x83\x5e\\x");
  EXPECT_FALSE(wbtrv32::win32::WideToCodePage(932, L"caf\u00e9", &bytes)) << "no best fit: not 'cafe'";
  EXPECT_FALSE(wbtrv32::win32::WideToCodePage(65001, std::wstring(1, L'\xd800'), &bytes)) << "a lone surrogate";
  EXPECT_EQ(bytes, "");
}

// An open must not stop on the system's "There is no disk in the drive" box
// (an empty removable drive answers 202 instead): the thread's error mode
// fails critical errors while the open runs, and is put back after; the
// process's, which belongs to the program, is never touched. Wine has no
// such drive to show it.
TEST(WindowsErrorMode, NoCriticalErrorBoxIsTheThreadsAndPutBack) {
  const UINT process_mode = GetErrorMode();
  ASSERT_TRUE(SetThreadErrorMode(SEM_NOGPFAULTERRORBOX, nullptr));
  {
    wbtrv32::win32::NoCriticalErrorBox outer;
    EXPECT_EQ(GetThreadErrorMode(), DWORD{SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS});
    {
      wbtrv32::win32::NoCriticalErrorBox inner;
      EXPECT_EQ(GetThreadErrorMode(), DWORD{SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS});
    }
    EXPECT_EQ(GetThreadErrorMode(), DWORD{SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS});
    EXPECT_EQ(GetErrorMode(), process_mode);
  }
  EXPECT_EQ(GetThreadErrorMode(), DWORD{SEM_NOGPFAULTERRORBOX});
  EXPECT_EQ(GetErrorMode(), process_mode);
  SetThreadErrorMode(0, nullptr);
}

}  // namespace
