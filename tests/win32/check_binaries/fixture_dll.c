/* A DLL for check-binaries' test: what it exports, and under which file
   name, is up to the .def file it is linked with. With FIXTURE_WRITER its
   second function replaces a file, as only the writers do. */
#ifdef FIXTURE_WRITER
#include <windows.h>
#endif

int BTRCALL(void) { return 0; }
#ifdef FIXTURE_WRITER
int Extra(void) { return MoveFileExW(L"a", L"b", MOVEFILE_REPLACE_EXISTING) ? 1 : 0; }
#else
int Extra(void) { return 1; }
#endif
