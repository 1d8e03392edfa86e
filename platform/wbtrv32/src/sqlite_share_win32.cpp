// PrepareSqlite on Windows (platform.h): SQLite's opens share deletion. In
// the core, not in wbtrv32::env, which has no SQLite.
#include <windows.h>

#include <sqlite3.h>

#include <mutex>

#include "platform.h"
#include "wbtrv32/win32.h"

namespace wbtrv32::internal {
namespace {

// SQLite's Windows VFS opens a file sharing its reading and writing but not
// its deletion, so that no program could replace it by name while it is open.
// The VFS takes its system calls from a table that a program may change
// (xSetSystemCall); this CreateFileW, put in the table, shares deletion too,
// and opens with the critical-error box off.
HANDLE WINAPI CreateFileSharingDeletion(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                        DWORD disposition, DWORD flags, HANDLE template_file) {
  win32::NoCriticalErrorBox no_box;
  // Share nothing stays nothing (an exclusive open).
  if (share != 0) share |= FILE_SHARE_DELETE;
  return CreateFileW(name, access, share, security, disposition, flags, template_file);
}

}  // namespace

void PrepareSqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);  // "win32", the default
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr) return;
    // Without it a load over an open file is refused (Env::RenameFile says so).
    vfs->xSetSystemCall(vfs, "CreateFileW", reinterpret_cast<sqlite3_syscall_ptr>(&CreateFileSharingDeletion));
  });
}

}  // namespace wbtrv32::internal
