# libFuzzer target for the IMAP tokenizer and the message parser; its test replays the seeds.
find_program(TOLV_CLANGXX clang++)
if(TOLV_CLANGXX)
  pkg_check_modules(FUZZ_GMIME REQUIRED gmime-3.0)
  set(fuzz_src ${PROJECT_SOURCE_DIR}/tests/fuzz/imap_fuzz.cpp ${PROJECT_SOURCE_DIR}/mail/imap_wire.cpp
               ${PROJECT_SOURCE_DIR}/mail/inbox_message.cpp ${PROJECT_SOURCE_DIR}/shell/text_checks.cpp)
  set(fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/imap_fuzzer)
  add_custom_command(OUTPUT ${fuzz_bin}
    COMMAND ${TOLV_CLANGXX} -std=c++20 ${TOLV_WARNING_FLAGS} -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${PROJECT_SOURCE_DIR} ${FUZZ_GMIME_CFLAGS} ${fuzz_src} -o ${fuzz_bin} ${FUZZ_GMIME_LDFLAGS}
    DEPENDS ${fuzz_src} ${PROJECT_SOURCE_DIR}/mail/imap_wire.h ${PROJECT_SOURCE_DIR}/mail/inbox_message.h ${PROJECT_SOURCE_DIR}/shell/text_checks.h
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(mail_imap_fuzzer ALL DEPENDS ${fuzz_bin})
  tolv_fuzz_replay(mail_imap_fuzz ${fuzz_bin} ${PROJECT_SOURCE_DIR}/tests/fuzz/imap_corpus mail 65536)
endif()
