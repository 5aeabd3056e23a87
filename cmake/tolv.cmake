# tolv_library(NAME folder SOURCES ... [DEPS ...] [PKG ...])
#   One static library per native folder: target tolv_<folder>, namespace tolv::<folder>.
function(tolv_library folder)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;PKG" ${ARGN})
  if(NOT T_SOURCES)
    return()  # a folder whose code has not landed yet
  endif()
  add_library(tolv_${folder} STATIC ${T_SOURCES})
  target_include_directories(tolv_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tolv_${folder} PUBLIC nlohmann_json::nlohmann_json Threads::Threads ${T_DEPS})
  foreach(p IN LISTS T_PKG)
    string(MAKE_C_IDENTIFIER ${p} pid)
    if(NOT TARGET PkgConfig::PKG_${pid})
      pkg_check_modules(PKG_${pid} REQUIRED IMPORTED_TARGET GLOBAL ${p})
    endif()
    target_link_libraries(tolv_${folder} PUBLIC PkgConfig::PKG_${pid})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TOLV_APP_LIBS tolv_${folder})
endfunction()

# The folders' libraries refer to each other both ways (the dispatcher calls every folder's
# command bodies; every folder uses the shell's runtime), so whole-program targets link them as one group.
function(tolv_link_all target)
  get_property(app_libs GLOBAL PROPERTY TOLV_APP_LIBS)
  target_link_libraries(${target} PRIVATE -Wl,--start-group ${app_libs} -Wl,--end-group)
  foreach(lib IN LISTS app_libs)
    target_link_libraries(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_LINK_LIBRARIES>)
  endforeach()
endfunction()

# tolv_test(name SOURCES ... [LIBS ...] [ALL]) — one GoogleTest executable, registered with CTest.
function(tolv_test name)
  cmake_parse_arguments(T "ALL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tolv_testsupport GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  # Always the whole group: an archive member pulled in for an inline function can refer to any folder.
  tolv_link_all(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()
