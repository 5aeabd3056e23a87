# cmake -DIN=<pem bundle> -DOUT=<cpp> -P embed_roots.cmake — the built-in root list as a C++ constant.
file(READ ${IN} pem)
if(pem STREQUAL "")
  message(FATAL_ERROR "${IN} is empty")
endif()
file(WRITE ${OUT}.tmp "// Generated at build time from ${IN}.\n#include <string_view>\n\nnamespace tolv::bridges {\nextern const std::string_view kBuiltInRoots;\nconst std::string_view kBuiltInRoots = R\"pem(${pem})pem\";\n}  // namespace tolv::bridges\n")
file(RENAME ${OUT}.tmp ${OUT})
