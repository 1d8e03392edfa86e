// Windows only: the decision env_win32.cpp makes about a file it is to
// replace, apart from the system calls, for tests.
#ifndef WBTRV32_SRC_ENV_WIN32_H_
#define WBTRV32_SRC_ENV_WIN32_H_

#include "wbtrv32/status.h"

namespace wbtrv32::internal {

// The attributes (GetFileAttributesW) of a file to be replaced: refused
// with NoPermission when it is read-only (MoveFileEx cannot replace it);
// else in *kept those the new file is created with (hidden, system,
// archive, not indexed; FILE_ATTRIBUTE_NORMAL for none).
Status KeptAttributes(unsigned long attributes, unsigned long* kept);

}  // namespace wbtrv32::internal

#endif  // WBTRV32_SRC_ENV_WIN32_H_
