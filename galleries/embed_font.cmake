# cmake -DINPUT=file -DOUTPUT=file.cpp -P embed_font.cmake: the file as a byte array in the galleries namespace.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\nnamespace tolv::galleries {\nextern const unsigned char kWatermarkFont[];\nextern const std::size_t kWatermarkFontSize;\nalignas(8) const unsigned char kWatermarkFont[] = {\n${bytes}\n};\nconst std::size_t kWatermarkFontSize = ${size};\n}\n")
