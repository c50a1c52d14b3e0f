// The program's cursor file, read only when it is what a Windows cursor can
// be: a regular file of modest size whose images are at most 256 by 256. The
// image decoder believes the sizes a file declares (a 1 MB file that claims
// 16384 by 16384 pixels costs seconds and a gigabyte), and a FIFO in its
// place would block start-up for ever.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

inline constexpr int kMaxCursorSide = 256;
// Room for several images of the largest size, uncompressed with their masks.
inline constexpr size_t kMaxCursorFileBytes = size_t{1} << 20;

struct CursorFileBytes {
  std::optional<std::string> bytes;  // the whole file, when it may be decoded
  std::string why;                   // otherwise, why not ("" when it is absent)
};

// Opens path without blocking, and reads it only if it is a regular file of
// at most kMaxCursorFileBytes; then checks the icon directory and each
// image's own header (BMP or PNG) against kMaxCursorSide and the file.
CursorFileBytes ReadCursorFile(const char* path);

// The same checks on bytes already read.
std::optional<std::string> FindCursorDefect(const std::string& bytes);
