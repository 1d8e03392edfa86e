# Cross-compiles for Windows with Debian's mingw-w64, POSIX thread variant
# (the win32 variant has no std::mutex), for the target that the including
# toolchain file names in BTRV_MINGW_TRIPLET. Everything links statically,
# so neither the programs nor wbtrv32.dll need a mingw runtime DLL: they
# import system DLLs only (and the programs wbtrv32.dll).
#
# Executables run under Wine through scripts/wine-exec, in a prefix of the
# build tree's own (made on first use by scripts/wine-prefix).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${BTRV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BTRV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BTRV_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${BTRV_MINGW_TRIPLET}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${BTRV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

get_filename_component(_btrv_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_btrv_source_root}/scripts/wine-exec;--prefix;${CMAKE_BINARY_DIR}/wine")
