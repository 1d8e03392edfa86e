# SQLite for wbtrv32.dll. Debian has no mingw SQLite, so the build makes the
# amalgamation from Debian's source package of the version the Linux build
# links (cmake/make-sqlite-amalgamation, which scripts/bootstrap --win32 runs,
# cached outside the source tree) and compiles it in, as the target
# SQLite::SQLite3 that find_package gives on Linux. Configuring only looks in
# the cache: it fetches nothing and changes nothing on the machine.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_btrv_cache_home "$ENV{XDG_CACHE_HOME}")
else()
  set(_btrv_cache_home "$ENV{HOME}/.cache")
endif()
set(BTRV_SQLITE_CACHE "${_btrv_cache_home}/btrvtest" CACHE PATH
  "Where scripts/bootstrap --win32 keeps the SQLite amalgamation for the Windows build")

execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/make-sqlite-amalgamation --cached ${BTRV_SQLITE_CACHE}
  OUTPUT_VARIABLE BTRV_SQLITE_DIR
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _btrv_sqlite_result)
if(NOT _btrv_sqlite_result EQUAL 0 OR NOT EXISTS "${BTRV_SQLITE_DIR}/sqlite3.c")
  message(FATAL_ERROR "No SQLite amalgamation for the Windows build in ${BTRV_SQLITE_CACHE}: run scripts/bootstrap --win32")
endif()
message(STATUS "SQLite amalgamation: ${BTRV_SQLITE_DIR}")

add_library(wbtrv32_sqlite STATIC ${BTRV_SQLITE_DIR}/sqlite3.c)
add_library(SQLite::SQLite3 ALIAS wbtrv32_sqlite)
target_include_directories(wbtrv32_sqlite SYSTEM PUBLIC ${BTRV_SQLITE_DIR})
# Debian's build options (debian/rules, kept beside the amalgamation) that
# bear on how a data file is opened and read, so that both builds behave
# alike: names starting with "file:" are URIs, threads are safe, a schema
# change is retried as often. Debian's extensions (FTS3, R*Tree, sessions,
# statement and dbstat tables) are left out: no data file uses them. Loading
# extensions is left out too: the core switches it off on every connection.
target_compile_definitions(wbtrv32_sqlite PRIVATE
  SQLITE_SECURE_DELETE
  SQLITE_THREADSAFE=1
  SQLITE_USE_URI=1
  SQLITE_MAX_SCHEMA_RETRY=25
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_OMIT_LOOKASIDE=1
  SQLITE_ALLOW_ROWID_IN_VIEW
  SQLITE_ENABLE_COLUMN_METADATA
  SQLITE_MAX_VARIABLE_NUMBER=250000
  SQLITE_OMIT_LOAD_EXTENSION)
# Debian's own optimisation level, without the debug information: the
# amalgamation is 8 MB of C.
target_compile_options(wbtrv32_sqlite PRIVATE -O2 -g0 -fno-strict-aliasing)
