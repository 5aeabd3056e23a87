# libFuzzer target for the trademark day-file reader, built with clang beside the main build; its test replays
# the seeds (label leads).
find_program(TOLV_CLANGXX clang++)
if(TOLV_CLANGXX)
  pkg_check_modules(FUZZ_LIBXML2 REQUIRED libxml-2.0)
  set(uspto_fuzz_src ${PROJECT_SOURCE_DIR}/tests/fuzz/uspto_fuzz.cpp ${PROJECT_SOURCE_DIR}/leads/uspto_xml.cpp)
  set(uspto_fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/uspto_fuzzer)
  add_custom_command(OUTPUT ${uspto_fuzz_bin}
    COMMAND ${TOLV_CLANGXX} -std=c++20 ${TOLV_WARNING_FLAGS} -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${PROJECT_SOURCE_DIR} ${FUZZ_LIBXML2_CFLAGS} ${uspto_fuzz_src} ${FUZZ_LIBXML2_LDFLAGS} -o ${uspto_fuzz_bin}
    DEPENDS ${uspto_fuzz_src} ${PROJECT_SOURCE_DIR}/leads/uspto.h ${PROJECT_SOURCE_DIR}/leads/commands.h
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(leads_uspto_fuzzer ALL DEPENDS ${uspto_fuzz_bin})
  tolv_fuzz_replay(leads_uspto_fuzz ${uspto_fuzz_bin} ${PROJECT_SOURCE_DIR}/tests/fuzz/uspto_corpus leads 8192)
endif()
