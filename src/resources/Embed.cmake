# Turns a binary file into a C++ byte array: cmake -DIN=file -DOUT=file.cpp -DNAME=symbol -P Embed.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}" "#include <cstdint>\n#include <cstddef>\nextern const uint8_t ${NAME}[] = {${bytes}};\nextern const size_t ${NAME}_size = sizeof(${NAME});\n")
