# libFuzzer target for the sync entry reader (the sync_entries table over files other computers wrote), built
# with clang beside the main build and run on a fixed number of inputs as a test (label sync).
find_program(TOLV_CLANGXX clang++)
if(TOLV_CLANGXX)
  pkg_check_modules(SYNC_FUZZ_GLIB REQUIRED glib-2.0)
  set(sync_entries_fuzz_src ${PROJECT_SOURCE_DIR}/tests/fuzz/sync_entries_fuzz.cpp ${PROJECT_SOURCE_DIR}/sync/entries.cpp
                            ${PROJECT_SOURCE_DIR}/sync/folder.cpp ${PROJECT_SOURCE_DIR}/sync/files.cpp
                            ${PROJECT_SOURCE_DIR}/shell/huge_pages.cpp)
  set(sync_entries_fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/sync_entries_fuzzer)
  add_custom_command(OUTPUT ${sync_entries_fuzz_bin}
    COMMAND ${TOLV_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${PROJECT_SOURCE_DIR} ${SYNC_FUZZ_GLIB_CFLAGS} ${sync_entries_fuzz_src} -lsqlite3 -lsimdjson
            ${SYNC_FUZZ_GLIB_LDFLAGS} -o ${sync_entries_fuzz_bin}
    DEPENDS ${sync_entries_fuzz_src} ${PROJECT_SOURCE_DIR}/sync/entries.h ${PROJECT_SOURCE_DIR}/sync/commands.h
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(sync_entry_reader_fuzzer ALL DEPENDS ${sync_entries_fuzz_bin})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/sync_entries_corpus)
  add_test(NAME sync_entries_fuzz
           COMMAND ${sync_entries_fuzz_bin} ${TOLV_FUZZ_RUN} -runs=5000 -rss_limit_mb=2048 -max_len=8192 -timeout=10
                   ${CMAKE_CURRENT_BINARY_DIR}/sync_entries_corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/sync_entries_corpus)
  set_tests_properties(sync_entries_fuzz PROPERTIES LABELS sync TIMEOUT 120)
endif()
