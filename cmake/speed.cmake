# What keeps a clean build short: ccache when installed, precompiled headers, a faster linker when installed.

# Every file gets the same threads and large-file macros, whatever its folder's pkg-config flags say, so one
# precompiled header fits every file (a macro the header's system headers test must match where it is used).
add_compile_options(-pthread)
add_compile_definitions(_LARGEFILE64_SOURCE)

# ccache, when installed and no launcher is set yet. Its cache is ccache's own (~/.cache/ccache unless
# CCACHE_DIR says otherwise), outside the clone, so a second clean clone on the machine builds from it; paths
# under the source folder are hashed relative to it, and the debug info's folder is mapped, so that clone hits.
option(TOLV_CCACHE "Compile through ccache when it is installed" ON)
option(TOLV_PCH "Precompile the headers most files include (standard library, JSON, GoogleTest)" ON)
find_program(TOLV_CCACHE_PROGRAM ccache)
mark_as_advanced(TOLV_CCACHE_PROGRAM)
foreach(lang C CXX)
  if(TOLV_CCACHE AND TOLV_CCACHE_PROGRAM AND NOT CMAKE_${lang}_COMPILER_LAUNCHER)
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${TOLV_CCACHE_PROGRAM})
  endif()
  # A launcher that is ccache (ours or one given from outside) gets the settings a precompiled header needs
  # under it: without them ccache compiles every file that uses the header uncached.
  list(GET CMAKE_${lang}_COMPILER_LAUNCHER 0 launcher)
  get_filename_component(launcher "${launcher}" NAME)
  if(launcher STREQUAL "ccache" AND NOT CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "CCACHE_SLOPPINESS")
    set(ccache_env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime)
    if(NOT DEFINED ENV{CCACHE_BASEDIR})
      list(APPEND ccache_env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR})
    endif()
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${ccache_env} ${CMAKE_${lang}_COMPILER_LAUNCHER})
  endif()
  if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache")
    set(TOLV_UNDER_CCACHE ON)
  endif()
endforeach()
if(TOLV_UNDER_CCACHE)
  # The build folder's path goes into the debug info; mapped, a clone elsewhere builds the same objects.
  add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
  if(TOLV_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fpch-preprocess)
  endif()
endif()

# mold, else lld, when installed: the test programs' links are most of the build's serial tail.
include(CheckLinkerFlag)
foreach(linker mold lld)
  find_program(TOLV_LINKER_${linker} NAMES ${linker} ld.${linker})
  mark_as_advanced(TOLV_LINKER_${linker})
  if(TOLV_LINKER_${linker})
    check_linker_flag(CXX -fuse-ld=${linker} TOLV_LINKS_WITH_${linker})
    if(TOLV_LINKS_WITH_${linker})
      add_link_options(-fuse-ld=${linker})
      break()
    endif()
  endif()
endforeach()

# With the standard headers read from a precompiled header, GCC 12 loses their system-header status and
# reports its known false out-of-bounds and overflowing copies inside inlined std::string code (operator+ of a
# string and a literal); read from the headers themselves it is quiet. A build with TOLV_PCH=OFF keeps the checks.
if(TOLV_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
endif()

# tolv_pch(target SOURCE_OF pch-target) or tolv_pch(pch-target HEADERS ...): the first makes a target
# compile with another's precompiled header (same flags: defined where the compile flags are the same), the
# second makes the header. With TOLV_PCH=OFF both do nothing.
function(tolv_pch target)
  if(NOT TOLV_PCH)
    return()
  endif()
  cmake_parse_arguments(P "" "SOURCE_OF" "HEADERS" ${ARGN})
  if(P_SOURCE_OF)
    target_precompile_headers(${target} REUSE_FROM ${P_SOURCE_OF})
  else()
    target_precompile_headers(${target} PRIVATE ${P_HEADERS})
  endif()
endfunction()

# The standard headers most of our files include; the libraries' header adds JSON, the tests' GoogleTest.
# GTK, WebKitGTK and GLib are left out: C headers, under a second per file, and each needs its folder's flags.
set(TOLV_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <filesystem> <fstream> <functional>
    <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <utility> <vector>)
