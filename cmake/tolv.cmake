# tolv_library(NAME folder SOURCES ... [DEPS ...] [PKG ...])
#   One static library per native folder: target tolv_<folder>, namespace tolv::<folder>. DEPS are exactly the
#   folders its sources include (tests/layers checks it), so a program links a folder and what lies below it.
function(tolv_library folder)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;PKG" ${ARGN})
  if(NOT T_SOURCES)
    return()  # a folder whose code has not landed yet
  endif()
  add_library(tolv_${folder} STATIC ${T_SOURCES})
  tolv_pch(tolv_${folder} SOURCE_OF tolv_pch)
  target_include_directories(tolv_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tolv_${folder} PUBLIC nlohmann_json::nlohmann_json Threads::Threads ${T_DEPS})
  foreach(p IN LISTS T_PKG)
    string(MAKE_C_IDENTIFIER ${p} pid)
    if(NOT TARGET PkgConfig::PKG_${pid})
      pkg_check_modules(PKG_${pid} REQUIRED IMPORTED_TARGET GLOBAL ${p})
    endif()
    target_link_libraries(tolv_${folder} PUBLIC PkgConfig::PKG_${pid})
  endforeach()
endfunction()

# tolv_test(name SOURCES ... LIBS ... [LABELS ...]) — one GoogleTest executable, registered with CTest.
#   LIBS: the folder under test (or tolv_app for a test that goes through the command table); what that folder
#   uses comes with it.
function(tolv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tolv_pch(${name} SOURCE_OF tolv_test_pch)
  target_link_libraries(${name} PRIVATE tolv_testsupport GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 300 PROPERTIES LABELS "${T_LABELS}")
endfunction()

# The libraries' precompiled header, built once by a target of its own and used by every folder's library.
if(TOLV_PCH)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/pch.cpp CONTENT "// The libraries' precompiled header.\n")
  add_library(tolv_pch STATIC ${PROJECT_BINARY_DIR}/generated/pch.cpp)
  target_link_libraries(tolv_pch PRIVATE nlohmann_json::nlohmann_json)
  tolv_pch(tolv_pch HEADERS ${TOLV_PCH_STD} <nlohmann/json.hpp>)
endif()
