/*
 * Loads a cursor file into memory and hands its bytes on only if its structure holds up.
 * ReadCursorFile bounds the size, then FindCursorDefect walks the directory and confirms that each
 * image lies inside the file before CheckImage reads that image's own header. A defect travels
 * upwards as a phrase, which each level completes, and nullopt means none was found.
 */
#include "CursorFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kDirectoryBytes = 6;
constexpr size_t kEntryBytes = 16;
constexpr uint16_t kIconType = 1;
constexpr uint16_t kCursorType = 2;
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// Little-endian read of at most four bytes: 40 01 gives 0x0140, or 320. Neither this nor Be32
// checks bounds, so callers must first make sure the bytes exist.
uint32_t Le(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  }
  return value;
}

uint32_t Be32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool SideFits(int64_t side, int64_t most) { return side > 0 && side <= most; }

// The image an entry points at, by its own header: that is what the decoder
// goes by, whatever the entry says.
std::optional<std::string> CheckImage(const std::string& bytes, size_t offset, size_t size) {
  const std::string_view image(bytes.data() + offset, size);
  constexpr size_t kPngHeader = 24;  // signature, IHDR length and type, width, height
  // The length is given because the signature array also holds a terminating zero. An image under
  // 8 bytes simply does not match.
  if (image.substr(0, 8) == std::string_view(kPngSignature, 8)) {
    if (size < kPngHeader) return "a PNG image shorter than its header";
    // PNG stores its numbers big-endian, unlike the cursor directory and bitmap headers.
    const uint32_t width = Be32(bytes, offset + 16);
    const uint32_t height = Be32(bytes, offset + 20);
    if (!SideFits(width, kMaxCursorSide) || !SideFits(height, kMaxCursorSide)) {
      return "an image of " + std::to_string(width) + " by " + std::to_string(height) + " pixels";
    }
    return std::nullopt;
  }
  if (size < 4) return "an image shorter than its header";
  // A bitmap header begins with its own size, which decides the layout: 12 means 16-bit sides, 40
  // or more signed 32-bit ones.
  const uint32_t headerSize = Le(bytes, offset, 4);
  int64_t width = 0;
  int64_t height = 0;
  if (headerSize == 12 && size >= 12) {  // BITMAPCOREHEADER
    width = Le(bytes, offset + 4, 2);
    height = Le(bytes, offset + 6, 2);
  } else if (headerSize >= 40 && size >= headerSize) {  // BITMAPINFOHEADER and later
    width = static_cast<int32_t>(Le(bytes, offset + 4, 4));
    height = static_cast<int32_t>(Le(bytes, offset + 8, 4));
    // A negative height means rows stored top-down. In 64 bits even the lowest int32 can be
    // negated without overflow.
    if (height < 0) height = -height;
  } else {
    return "an image with an unknown header";
  }
  // The height counts the colour image and its mask together.
  if (!SideFits(width, kMaxCursorSide) || !SideFits(height, 2 * kMaxCursorSide)) {
    // Halved to name the visible size: a 32 by 32 cursor stores a height of 64.
    return "an image of " + std::to_string(width) + " by " + std::to_string(height / 2) + " pixels";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FindCursorDefect(const std::string& bytes) {
  if (bytes.size() < kDirectoryBytes || Le(bytes, 0, 2) != 0 ||
      (Le(bytes, 2, 2) != kCursorType && Le(bytes, 2, 2) != kIconType)) {
    return "not a Windows cursor file";
  }
  const uint32_t count = Le(bytes, 4, 2);
  if (count == 0) return "no images";
  // Two images need 6 + 2 * 16 = 38 bytes.
  if (kDirectoryBytes + size_t{count} * kEntryBytes > bytes.size()) {
    return "its directory ends past the end of the file";
  }
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = kDirectoryBytes + size_t{i} * kEntryBytes;
    const size_t size = Le(bytes, entry + 8, 4);
    const size_t offset = Le(bytes, entry + 12, 4);
    // The first test keeps the subtraction from wrapping, and subtracting avoids a sum of offset
    // and size that could overflow a 32-bit size_t.
    if (offset > bytes.size() || size > bytes.size() - offset) {
      return "image " + std::to_string(i) + " ends past the end of the file";
    }
    if (auto defect = CheckImage(bytes, offset, size)) {
      return "image " + std::to_string(i) + " is " + *defect;
    }
  }
  return std::nullopt;
}

CursorFileBytes ReadCursorFile(const char* path) {
  // Non-blocking: a FIFO or a device must not hold start-up.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A missing file is not a failure: the result carries neither bytes nor a reason.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {std::nullopt, std::string("cannot be opened: ") + std::strerror(errno)};
  }
  CursorFileBytes result;
  struct stat info {};
  // Asks the open descriptor, not the path, so the file examined is the one read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result.why = "not a regular file";
  } else if (static_cast<uint64_t>(info.st_size) > kMaxCursorFileBytes) {
    result.why = "larger than " + std::to_string(kMaxCursorFileBytes) + " bytes";
  } else {
    // Read at most one byte past the limit, in case the file grows meanwhile.
    std::string bytes(kMaxCursorFileBytes + 1, '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
      // One read may deliver less than asked for, so the loop goes on until the file ends or the
      // buffer is full.
      const ssize_t n = read(fd, bytes.data() + filled, bytes.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
    if (filled > kMaxCursorFileBytes) {
      result.why = "larger than " + std::to_string(kMaxCursorFileBytes) + " bytes";
    } else if (auto defect = FindCursorDefect(bytes)) {
      result.why = *defect;
    } else {
      result.bytes = std::move(bytes);
    }
  }
  close(fd);
  return result;
}
