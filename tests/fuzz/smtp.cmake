# libFuzzer target for the SMTP side's input checks and wire format; its test replays the seeds.
find_program(TOLV_CLANGXX clang++)
if(TOLV_CLANGXX)
  set(smtp_fuzz_src ${PROJECT_SOURCE_DIR}/tests/fuzz/smtp_fuzz.cpp ${PROJECT_SOURCE_DIR}/mail/address.cpp
                    ${PROJECT_SOURCE_DIR}/mail/smtp_wire.cpp ${PROJECT_SOURCE_DIR}/shell/text_checks.cpp
                    ${PROJECT_SOURCE_DIR}/shell/base64.cpp)
  set(smtp_fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/smtp_fuzzer)
  add_custom_command(OUTPUT ${smtp_fuzz_bin}
    COMMAND ${TOLV_CLANGXX} -std=c++20 ${TOLV_WARNING_FLAGS} -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${PROJECT_SOURCE_DIR} ${smtp_fuzz_src} -o ${smtp_fuzz_bin}
    DEPENDS ${smtp_fuzz_src} ${PROJECT_SOURCE_DIR}/mail/address.h ${PROJECT_SOURCE_DIR}/mail/smtp_wire.h
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(mail_smtp_fuzzer ALL DEPENDS ${smtp_fuzz_bin})
  tolv_fuzz_replay(mail_smtp_fuzz ${smtp_fuzz_bin} ${PROJECT_SOURCE_DIR}/tests/fuzz/smtp_corpus mail 4096)
endif()
