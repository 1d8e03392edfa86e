// Env on Windows (wbtrv32/env.h): the wide Win32 API, security descriptors,
// the console's control events.
#define _CRT_RAND_S
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <cstdlib>
#include <string>
#include <vector>

#include "env_shared.h"
#include "platform.h"
#include "platform_win32.h"
#include "wbtrv32/env.h"

namespace wbtrv32 {

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  // Split as wide text: a trail byte of a double-byte character may be 0x5C.
  std::wstring wide;
  if (!internal::WidePath(path, &wide)) {
    folder->clear();
    *name = path;
    return;
  }
  const size_t separator = wide.find_last_of(L"\\/:");
  const std::wstring_view whole(wide);
  if (separator == std::wstring::npos ||
      !internal::FromWide(whole.substr(0, separator + 1), folder) ||
      !internal::FromWide(whole.substr(separator + 1), name)) {
    folder->clear();
    *name = path;
  }
}

namespace {

// The attributes (GetFileAttributesW) of a file to be replaced: refused with
// NoPermission when it is read-only (MoveFileEx cannot replace it); else in
// *kept those the new file is created with (hidden, system, archive, not
// indexed; FILE_ATTRIBUTE_NORMAL for none).
Status KeptAttributes(DWORD attributes, DWORD* kept) {
  // MoveFileEx cannot replace a read-only file: say so before any work.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Status::NoPermission("it is read-only; clear its read-only attribute (attrib -r) to replace it");
  }
  const DWORD carried = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  *kept = carried != 0 ? carried : FILE_ATTRIBUTE_NORMAL;
  return Status::OK();
}

using internal::FromWindowsError;

Status LastError() { return FromWindowsError(GetLastError(), ""); }

Status NotUnicode() { return FromWindowsError(ERROR_NO_UNICODE_TRANSLATION, ""); }

// ---- Interrupts.

std::atomic<bool> interrupted{false};
// The thread that caught the interrupts (the command's), whose waiting
// reads an interrupt cancels.
HANDLE command_thread = nullptr;

// Runs on a thread that the system starts for the event, and serves as the
// watcher: the command has half a second to stop by itself (a read that
// waits on the console or a pipe is cancelled meanwhile), then it is ended
// (internal::Leftovers::EndInterrupted), unless it has stopped catching
// interrupts or put a file in place.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
  }
  interrupted = true;
  for (int i = 0; i < 10; ++i) {
    if (command_thread != nullptr) CancelSynchronousIo(command_thread);
    Sleep(50);
  }
  internal::Leftovers::Get().EndInterrupted();
  // Closing the console, logging off and shutting down end the process once
  // this returns (and a few seconds after the event in any case): give the
  // command, which is finishing, the time it needs.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(3000);
  return TRUE;
}

// Logging off and shutting down reach a console handler only in a process
// that has no user32.dll, and btrvutil has it (shell32 loads it): a hidden
// top-level window, on a thread of its own, takes WM_ENDSESSION instead.
// user32 is loaded when interrupts are first caught, so that nothing that
// never catches them (the call recorder, in another program) imports it.
decltype(&DefWindowProcW) default_window_procedure = nullptr;

LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    if (wparam) OnConsoleEvent((lparam & ENDSESSION_LOGOFF) != 0 ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
    return 0;
  }
  return default_window_procedure(window, message, wparam, lparam);
}

DWORD WINAPI WatchSession(void*) {
  const HMODULE user32 = LoadLibraryW(L"user32.dll");
  if (user32 == nullptr) return 0;
  const auto find = [user32](const char* name) { return reinterpret_cast<void*>(GetProcAddress(user32, name)); };
  const auto register_class = reinterpret_cast<decltype(&RegisterClassExW)>(find("RegisterClassExW"));
  const auto create_window = reinterpret_cast<decltype(&CreateWindowExW)>(find("CreateWindowExW"));
  const auto get_message = reinterpret_cast<decltype(&GetMessageW)>(find("GetMessageW"));
  const auto dispatch_message = reinterpret_cast<decltype(&DispatchMessageW)>(find("DispatchMessageW"));
  default_window_procedure = reinterpret_cast<decltype(&DefWindowProcW)>(find("DefWindowProcW"));
  if (register_class == nullptr || create_window == nullptr || get_message == nullptr ||
      dispatch_message == nullptr || default_window_procedure == nullptr) {
    return 0;
  }
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = OnSessionMessage;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"wbtrv32-session";
  if (register_class(&window_class) == 0) return 0;
  // Never shown; not message-only, which would miss the session's messages.
  if (create_window(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, window_class.hInstance,
                    nullptr) == nullptr) {
    return 0;
  }
  MSG message;
  while (get_message(&message, nullptr, 0, 0) > 0) dispatch_message(&message);
  return 0;
}

class WinInterruptScope : public InterruptScope {
 public:
  ~WinInterruptScope() override {
    if (internal::Leftovers::Get().EndScope() == 0) SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  }
};

// ---- Files.

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { CloseHandle(handle); }
};

// How long a move waits, in all about two seconds, for a program that holds
// the file a moment (a virus scanner, the search indexer) to let it go.
constexpr DWORD kMoveRetryDelays[] = {10, 20, 50, 100, 200, 300, 500, 800};

// True if some program holds `path` open: an open that shares nothing is
// refused then.
bool HeldOpen(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

// FILE_RENAME_INFO as FileRenameInfoEx reads it, with its flags.
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;  // in bytes
  WCHAR file_name[1];
};
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
// FileRenameInfoEx, which the headers name only for Windows 10 1607 and later.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames `temp` over `target` as POSIX systems do: the name goes to the
// new file at once while programs that opened the old one (sharing its
// deletion, as our readers do) go on reading it. NTFS on Windows 10 and
// later; elsewhere (FAT, a network share, an older system, Wine) the call
// is refused as unsupported: then false with *supported false.
bool RenameOverOpenFile(const std::wstring& temp, const std::wstring& target, DWORD* error, bool* supported) {
  *supported = true;
  std::vector<wchar_t> full(MAX_PATH);
  DWORD n;
  while ((n = GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr)) >= full.size()) {
    full.resize(n);
  }
  if (n == 0) {
    *error = GetLastError();
    return false;
  }
  const HANDLE file = CreateFileW(temp.c_str(), DELETE | SYNCHRONIZE | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  HandleCloser closer{file};
  const size_t name_bytes = n * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(RenameInfoEx, file_name) + name_bytes + sizeof(wchar_t));
  RenameInfoEx info{kRenameReplaceIfExists | kRenamePosixSemantics, nullptr, static_cast<DWORD>(name_bytes), {0}};
  std::memcpy(buffer.data(), &info, offsetof(RenameInfoEx, file_name));
  std::memcpy(buffer.data() + offsetof(RenameInfoEx, file_name), full.data(), name_bytes);
  if (!SetFileInformationByHandle(file, kFileRenameInfoEx, buffer.data(), static_cast<DWORD>(buffer.size()))) {
    *error = GetLastError();
    *supported = *error != ERROR_INVALID_PARAMETER && *error != ERROR_INVALID_FUNCTION &&
                 *error != ERROR_NOT_SUPPORTED && *error != ERROR_CALL_NOT_IMPLEMENTED;
    return false;
  }
  // As MOVEFILE_WRITE_THROUGH: on the disk before this returns.
  if (!FlushFileBuffers(file)) {
    *error = GetLastError();
    return false;
  }
  return true;
}

// Moves `temp` to `target` (replacing a file there when `replace` is true)
// and makes the move durable; `name` is the target as the caller gave it,
// for the one refusal that names it.
// A file that programs hold open is replaced under them where the system
// can (RenameOverOpenFile); where it cannot, or the move meets a program
// that holds a file a moment, the move is tried again for a while, and then
// refused with the holder named as far as we know it.
Status MoveIntoPlace(const std::wstring& temp, const std::wstring& target, bool replace, const std::string& name) {
  for (size_t attempt = 0;; ++attempt) {
    DWORD error = ERROR_SUCCESS;
    bool supported = false;
    if (replace && RenameOverOpenFile(temp, target, &error, &supported)) return Status::OK();
    if (!replace || !supported) {
      // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing target.
      const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
      if (MoveFileExW(temp.c_str(), target.c_str(), flags)) return Status::OK();
      error = GetLastError();
    }
    // A file held open answers "access denied" to a move over it.
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                      (error == ERROR_ACCESS_DENIED && replace && HeldOpen(target));
    if (!held) return FromWindowsError(error, "");
    if (attempt == std::size(kMoveRetryDelays)) {
      if (replace && HeldOpen(target)) {
        return Status::Busy(name +
                            " is open in another program (btrvtest after OPEN, a dump, a check); close it and "
                            "load again");
      }
      return FromWindowsError(error, "");
    }
    Sleep(kMoveRetryDelays[attempt]);
  }
}


constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// At most this much in one ReadFile or WriteFile.
constexpr size_t kMaxTransfer = size_t{1} << 30;

class WinReadableFile : public ReadableFile {
 public:
  explicit WinReadableFile(HANDLE handle) : handle_(handle) {}
  ~WinReadableFile() override { CloseHandle(handle_); }

  Status Read(char* buffer, size_t size, size_t* got) override {
    DWORD n = 0;
    const BOOL ok = ReadFile(handle_, buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), &n, nullptr);
    *got = n;
    // The end of a pipe whose writer has gone is the end of the input.
    if (!ok && GetLastError() == ERROR_BROKEN_PIPE) return Status::OK();
    return ok ? Status::OK() : LastError();
  }

 private:
  HANDLE handle_;
};

class WinWritableFile : public WritableFile {
 public:
  explicit WinWritableFile(HANDLE handle) : handle_(handle) {}
  ~WinWritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  Status Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD n = 0;
      SetLastError(ERROR_DISK_FULL);  // what a write that takes nothing means
      const BOOL ok =
          WriteFile(handle_, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer)), &n, nullptr);
      if (!ok || n == 0) return LastError();
      bytes.remove_prefix(n);
    }
    return Status::OK();
  }

  // FlushFileBuffers writes out the file's data, whichever handle wrote it.
  Status Sync() override { return FlushFileBuffers(handle_) ? Status::OK() : LastError(); }

  // The access rules were the file's from the start.
  Status Close() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) ? Status::OK() : LastError();
  }

 private:
  HANDLE handle_;
};

class WinAppendFile : public AppendFile {
 public:
  explicit WinAppendFile(HANDLE handle) : handle_(handle) {}
  ~WinAppendFile() override { CloseHandle(handle_); }

  Status Append(std::string_view bytes, size_t* written) override {
    DWORD n = 0;
    SetLastError(ERROR_DISK_FULL);
    const BOOL ok = WriteFile(handle_, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer)), &n,
                              nullptr);
    *written = n;
    if (!ok) return LastError();
    if (n == bytes.size()) return Status::OK();
    return Status::IoError("only " + std::to_string(n) + " of " + std::to_string(bytes.size()) + " bytes written");
  }

 private:
  HANDLE handle_;
};

// The lock file was opened to be deleted when closed: closing it, or the
// end of the process however it ends, removes it.
class WinFileLock : public FileLock {
 public:
  explicit WinFileLock(HANDLE handle) : handle_(handle) {}
  ~WinFileLock() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

// The security descriptor (owner, group, access rules) of the file `wide`,
// self-relative, in *descriptor; empty where the file system keeps none.
Status SecurityOf(const std::wstring& wide, std::vector<unsigned char>* descriptor) {
  const SECURITY_INFORMATION which =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  if (GetFileSecurityW(wide.c_str(), which, nullptr, 0, &needed) || needed == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_SUPPORTED || needed == 0) return Status::OK();
    if (error != ERROR_INSUFFICIENT_BUFFER) return FromWindowsError(error, "");
  }
  descriptor->resize(needed);
  if (!GetFileSecurityW(wide.c_str(), which, descriptor->data(), needed, &needed)) {
    const DWORD error = GetLastError();
    descriptor->clear();
    return error == ERROR_NOT_SUPPORTED ? Status::OK() : FromWindowsError(error, "");
  }
  return Status::OK();
}

class WinEnv : public Env {
 public:
  Status Stat(const std::string& path, FileInfo* info) override {
    *info = FileInfo();
    std::wstring wide;
    if (!internal::WidePath(path, &wide) || wide.empty()) return NotUnicode();
    // Opened for no access at all: any file, also one another program holds,
    // and a folder (backup semantics).
    const HANDLE file =
        CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME
                 ? Status::OK()
                 : FromWindowsError(code, "");
    }
    BY_HANDLE_FILE_INFORMATION data;
    const BOOL known = GetFileInformationByHandle(file, &data);
    const DWORD error = GetLastError();
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    if (!known) return FromWindowsError(error, "");
    info->kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory
                 : type == FILE_TYPE_DISK                                 ? FileKind::kRegular
                                                                          : FileKind::kOther;
    if (info->kind == FileKind::kRegular) info->size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    info->identity.volume = data.dwVolumeSerialNumber;
    info->identity.file = uint64_t{data.nFileIndexHigh} << 32 | data.nFileIndexLow;
    return Status::OK();
  }

  Status OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>* file) override {
    std::wstring wide;
    if (!internal::WidePath(path, &wide) || wide.empty()) return NotUnicode();
    const HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A folder cannot be opened this way: say so as POSIX does, not in the
      // words of "access denied".
      const DWORD attributes = GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Status::NotRegularFile("Is a directory");
      }
      return FromWindowsError(error, "");
    }
    *file = std::make_unique<WinReadableFile>(handle);
    return Status::OK();
  }

  Status CreateBeside(const std::string& path, const std::string& role, std::string* temporary,
                      std::unique_ptr<WritableFile>* file) override {
    std::wstring wide_path;
    if (!internal::WidePath(path, &wide_path) || wide_path.empty()) return NotUnicode();
    std::string folder, name;
    SplitPath(path, &folder, &name);
    if (name.empty()) return Status::BadPath("no file name");
    // A file that is replaced passes on its owner, group, access rules and
    // attributes, from the new file's first byte.
    const DWORD attributes = GetFileAttributesW(wide_path.c_str());
    std::vector<unsigned char> descriptor;
    DWORD kept = FILE_ATTRIBUTE_NORMAL;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      Status s = KeptAttributes(attributes, &kept);
      if (s.ok()) s = SecurityOf(wide_path, &descriptor);
      if (!s.ok()) return s;
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.empty() ? nullptr : descriptor.data(), FALSE};
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate = internal::TemporaryName(folder, name, role, RandomNumber());
      std::wstring wide;
      if (!internal::WidePath(candidate, &wide)) return NotUnicode();
      // Shared for reading and writing, so that SQLite can open it again by
      // name; for deleting, so that an interrupt that ends the process can
      // remove it while this handle is open.
      const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                        descriptor.empty() ? nullptr : &security, CREATE_NEW, kept, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        if (error == ERROR_INVALID_OWNER) {
          return Status::NoPermission(
              "it belongs to another user, which a file made by this user cannot keep: run as its owner or "
              "as an administrator");
        }
        return FromWindowsError(error, "");
      }
      internal::Leftovers::Get().Add(candidate);
      *temporary = candidate;
      *file = std::make_unique<WinWritableFile>(handle);
      return Status::OK();
    }
    return Status::IoError("no free temporary name");
  }

  Status OpenForAppending(const std::string& path, std::unique_ptr<AppendFile>* file) override {
    std::wstring wide;
    if (!internal::WidePath(path, &wide) || wide.empty()) return NotUnicode();
    // FILE_APPEND_DATA alone: every write goes to the end of the file, in one
    // piece, whoever else appends to it.
    const HANDLE handle =
        CreateFileW(wide.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    *file = std::make_unique<WinAppendFile>(handle);
    return Status::OK();
  }

  Status RemoveFile(const std::string& path) override {
    int error = 0;
    internal::Leftovers::Get().Remove(path, &error);
    return error == 0 ? Status::OK() : FromWindowsError(static_cast<DWORD>(error), "");
  }

  Status RenameFile(const std::string& from, const std::string& to, bool replace) override {
    std::wstring wide_from, wide_to;
    if (!internal::WidePath(from, &wide_from) || !internal::WidePath(to, &wide_to)) return NotUnicode();
    return internal::Leftovers::Get().Move(from, [&] { return MoveIntoPlace(wide_from, wide_to, replace, to); });
  }

  // RenameFile's move was written through: the folder's entry is on the disk.
  Status SyncFolderOf(const std::string&) override { return Status::OK(); }

  Status LockFile(const std::string& path, std::unique_ptr<FileLock>* lock) override {
    std::wstring wide;
    if (!internal::WidePath(path, &wide) || wide.empty()) return NotUnicode();
    // Shared with nobody: a second writer's open fails while this one holds
    // it.
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // Access is denied while the last holder's file waits to be deleted.
      if (error == ERROR_SHARING_VIOLATION ||
          (error == ERROR_ACCESS_DENIED && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)) {
        return Status::Busy("another writer holds it");
      }
      return FromWindowsError(error, "");
    }
    *lock = std::make_unique<WinFileLock>(handle);
    return Status::OK();
  }

  std::unique_ptr<InterruptScope> CatchInterrupts(const std::string& farewell) override {
    if (command_thread == nullptr) {
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &command_thread, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
      const HANDLE session = CreateThread(nullptr, 0, WatchSession, nullptr, 0, nullptr);
      if (session != nullptr) CloseHandle(session);
    }
    if (internal::Leftovers::Get().BeginScope(farewell) == 1) {
      interrupted = false;
      SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    }
    return std::make_unique<WinInterruptScope>();
  }

  bool Interrupted() override { return interrupted; }

  void SleepForMicroseconds(int micros) override { Sleep(static_cast<DWORD>(micros / 1000)); }

  uint64_t RandomNumber() override {
    // rand_s takes its bits from the system's generator (RtlGenRandom).
    unsigned int high = 0, low = 0;
    rand_s(&high);
    rand_s(&low);
    return uint64_t{high} << 32 | low;
  }
};

}  // namespace

Env* Env::Default() {
  static Env* env = new WinEnv();
  return env;
}

}  // namespace wbtrv32

namespace wbtrv32::internal {

// Every handle of a temporary file shares its deletion (ours, and SQLite's:
// PrepareSqlite), so it goes when the process ends.
int Leftovers::UnlinkError(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return ERROR_NO_UNICODE_TRANSLATION;
  return DeleteFileW(wide.c_str()) ? 0 : static_cast<int>(GetLastError());
}

void Leftovers::Exit(const std::string& farewell) {
  const std::string line = farewell + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), 130);
  ExitProcess(130);
}

}  // namespace wbtrv32::internal
