# wbtrv32.dll: the core with BTRCALL, exported undecorated with __stdcall.
#
# Programs bind it at load time through an import library, by name. ld's own
# import library (--out-implib) names the import after the decorated symbol,
# which the DLL does not export once linked with --kill-at; dlltool -k makes
# one whose import name is the plain BTRCALL.
set(wbtrv32_def ${CMAKE_CURRENT_SOURCE_DIR}/src/wbtrv32.def)
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  # 64-bit Windows (the win64 test build) has one calling convention and no
  # decoration.
  set(wbtrv32_def ${CMAKE_CURRENT_BINARY_DIR}/wbtrv32.def)
  file(CONFIGURE OUTPUT ${wbtrv32_def} CONTENT "LIBRARY wbtrv32.dll\nEXPORTS\n  BTRCALL\n")
endif()
add_library(wbtrv32_dll SHARED src/btrcall.cpp ${wbtrv32_def})
target_include_directories(wbtrv32_dll PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(wbtrv32_dll PRIVATE wbtrv32_core btrv_warnings)
target_link_options(wbtrv32_dll PRIVATE -Wl,--kill-at)
set_target_properties(wbtrv32_dll PROPERTIES
  OUTPUT_NAME wbtrv32
  PREFIX ""
  # ld's import library is not used; keep it out of lib/.
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/ld-implib)

set(wbtrv32_implib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/libwbtrv32.a)
add_custom_command(OUTPUT ${wbtrv32_implib}
  COMMAND ${CMAKE_DLLTOOL} -k -d ${wbtrv32_def} -D wbtrv32.dll -l ${wbtrv32_implib}
  DEPENDS ${wbtrv32_def}
  COMMENT "Making the import library of wbtrv32.dll"
  VERBATIM)
add_custom_target(wbtrv32_implib DEPENDS ${wbtrv32_implib})
add_dependencies(wbtrv32_implib wbtrv32_dll)

# What programs link, as on Linux: the DLL, through the import library above.
add_library(wbtrv32::wbtrv32 SHARED IMPORTED GLOBAL)
set_target_properties(wbtrv32::wbtrv32 PROPERTIES
  IMPORTED_LOCATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/wbtrv32.dll
  IMPORTED_IMPLIB ${wbtrv32_implib}
  INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR}/include)
add_dependencies(wbtrv32::wbtrv32 wbtrv32_implib)
