# libFuzzer target for the sync entry reader (the sync_entries table over files other computers wrote), built
# with clang beside the main build; its test replays the seeds (label sync).
find_program(TOLV_CLANGXX clang++)
if(TOLV_CLANGXX)
  pkg_check_modules(SYNC_FUZZ_GLIB REQUIRED glib-2.0)
  set(sync_entries_fuzz_src ${PROJECT_SOURCE_DIR}/tests/fuzz/sync_entries_fuzz.cpp ${PROJECT_SOURCE_DIR}/sync/entries.cpp
                            ${PROJECT_SOURCE_DIR}/sync/folder.cpp ${PROJECT_SOURCE_DIR}/sync/files.cpp
                            ${PROJECT_SOURCE_DIR}/shell/huge_pages.cpp)
  set(sync_entries_fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/sync_entries_fuzzer)
  add_custom_command(OUTPUT ${sync_entries_fuzz_bin}
    COMMAND ${TOLV_CLANGXX} -std=c++20 ${TOLV_WARNING_FLAGS} -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${PROJECT_SOURCE_DIR} ${SYNC_FUZZ_GLIB_CFLAGS} ${sync_entries_fuzz_src} -lsqlite3 -lsimdjson
            ${SYNC_FUZZ_GLIB_LDFLAGS} -o ${sync_entries_fuzz_bin}
    DEPENDS ${sync_entries_fuzz_src} ${PROJECT_SOURCE_DIR}/sync/entries.h ${PROJECT_SOURCE_DIR}/sync/commands.h
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(sync_entry_reader_fuzzer ALL DEPENDS ${sync_entries_fuzz_bin})
  tolv_fuzz_replay(sync_entries_fuzz ${sync_entries_fuzz_bin} ${PROJECT_SOURCE_DIR}/tests/fuzz/sync_entries_corpus sync 8192)
endif()
