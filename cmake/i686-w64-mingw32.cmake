# 32-bit Windows, the program's platform (preset win32).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(BTRV_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
