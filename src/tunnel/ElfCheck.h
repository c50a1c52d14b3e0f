// Whether a file can be handed to the dynamic loader without taking the
// process down. The loader maps every segment where its header says, so a
// truncated library (an interrupted patch) faults on the first page past the
// end of the file: SIGBUS inside dlopen. This reads the headers the loader
// trusts and checks them against the file.
#pragma once

#include <optional>
#include <string>

// Why the open file fd is not a shared library of this program's kind whose
// headers and segments lie within it; nullopt when it is. Reads with pread
// only, so the file offset is left alone; never blocks on a regular file.
std::optional<std::string> FindElfDefect(int fd);
