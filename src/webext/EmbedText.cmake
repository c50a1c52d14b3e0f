# Wraps a text file in a C++ raw string literal: -DIN=file -DOUT=file.inc
file(READ "${IN}" text)
file(WRITE "${OUT}" "R\"shim(${text})shim\"\n")
