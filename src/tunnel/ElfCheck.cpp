/*
 * Judges an open library file by its ELF header and program header table, giving the first defect
 * found as text or nullopt when there is none. FindElfDefect reads the header, has CheckIdentity
 * compare it with this program's kind, then reads the table and hands it to CheckSegments. Each
 * stage relies on the one before: the table's entry size and count are used once CheckIdentity has
 * accepted them. Nothing is kept between calls.
 */
#include "ElfCheck.h"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

// The program's own ELF header, placed by the linker: the library must be of
// the same class, byte order and machine.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((weak, visibility("hidden")));

namespace {

using Header = ElfW(Ehdr);
using Segment = ElfW(Phdr);
using Word = ElfW(Off);

std::string Text(uint64_t value) { return std::to_string(value); }

// pread may return fewer bytes than asked, so this loops until size is used up. End of file before
// that counts as failure; a size of 0 succeeds without reading.
bool ReadExactly(int fd, void* into, size_t size, uint64_t offset) {
  auto* out = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// [offset, offset + size) inside [0, limit), without overflow.
bool Within(uint64_t offset, uint64_t size, uint64_t limit) {
  // With offset 4096, size 8192 and limit 10000, 8192 exceeds the 5904 bytes left, so the range is
  // refused. The first test keeps the subtraction from going below zero.
  return offset <= limit && size <= limit - offset;
}

std::optional<std::string> CheckIdentity(const Header& header) {
  constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  constexpr unsigned char kData =
      __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
  if (header.e_ident[EI_CLASS] != kClass) {
    return kClass == ELFCLASS64 ? "not a 64-bit ELF file" : "not a 32-bit ELF file";
  }
  if (header.e_ident[EI_DATA] != kData) return "ELF file of the other byte order";
  if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT) {
    return "unknown ELF version";
  }
  // The symbol is weak: its address is null when the linker defines none, and the machine
  // comparison is then skipped.
  const Header* own = &__ehdr_start;
  if (own != nullptr && header.e_machine != own->e_machine) {
    return "built for another machine (e_machine " + Text(header.e_machine) + ")";
  }
  if (header.e_type != ET_DYN) return "not a shared library (e_type " + Text(header.e_type) + ")";
  // The table is later read straight into an array of Segment, so its entry size must match
  // exactly.
  if (header.e_ehsize != sizeof(Header) || header.e_phentsize != sizeof(Segment)) {
    return "malformed ELF header";
  }
  if (header.e_phnum == 0 || header.e_phnum == PN_XNUM) return "no program headers";
  return std::nullopt;
}

// 4096 & 4095 is 0, so 4096 passes; 6 & 5 is 4, so 6 does not. Zero needs its own test.
bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::optional<std::string> CheckSegments(const std::vector<Segment>& segments, uint64_t fileSize) {
  const Segment* previousLoad = nullptr;
  const Segment* dynamic = nullptr;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& segment = segments[i];
    const std::string name = "segment " + Text(i);
    if (!Within(segment.p_offset, segment.p_filesz, fileSize)) {
      return name + " (bytes " + Text(segment.p_offset) + " to " +
             Text(segment.p_offset + segment.p_filesz) + ") ends past the end of the file (" +
             Text(fileSize) + " bytes)";
    }
    if (segment.p_type == PT_DYNAMIC) {
      if (dynamic != nullptr) return "more than one dynamic segment";
      dynamic = &segment;
    }
    if (segment.p_type != PT_LOAD) continue;
    // The reverse is normal: memory beyond the file bytes is zero-filled.
    if (segment.p_filesz > segment.p_memsz) return name + " holds more file than memory";
    if (segment.p_align > 1) {
      if (!IsPowerOfTwo(segment.p_align)) return name + " has an alignment of no power of two";
      // Address 0x3df0 at offset 0x2df0 with alignment 0x1000 differs by 0x1000 and passes.
      // Alignments 0 and 1 ask for nothing and never reach this division.
      if ((segment.p_vaddr - segment.p_offset) % segment.p_align != 0) {
        return name + " is not aligned with its place in the file";
      }
    }
    // Also keeps the end address computed for the next load segment's order test from overflowing.
    if (!Within(segment.p_vaddr, segment.p_memsz, UINTPTR_MAX)) return name + " wraps around";
    // The loader reserves the span from the first load segment to the end of
    // the last and expects them in order.
    if (previousLoad != nullptr &&
        segment.p_vaddr < previousLoad->p_vaddr + previousLoad->p_memsz) {
      return name + " overlaps or precedes the one before it";
    }
    previousLoad = &segment;
  }
  if (previousLoad == nullptr) return "nothing to load";
  if (dynamic == nullptr) return "no dynamic segment";
  // A second pass, since the dynamic segment may be listed before the load segment that holds it.
  bool dynamicLoaded = false;
  for (const Segment& segment : segments) {
    // Measured against p_filesz, not p_memsz, so the dynamic entries must come from file bytes and
    // not from the zero fill.
    if (segment.p_type == PT_LOAD && dynamic->p_vaddr >= segment.p_vaddr &&
        Within(dynamic->p_vaddr - segment.p_vaddr, dynamic->p_filesz, segment.p_filesz)) {
      dynamicLoaded = true;
    }
  }
  if (!dynamicLoaded) return "the dynamic segment lies outside what is loaded";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FindElfDefect(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return std::string("cannot be examined: ") + std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  const auto fileSize = static_cast<uint64_t>(info.st_size);
  Header header{};
  // A file shorter than the header is read as far as it goes, so it gets a fitting reason below
  // instead of a read failure.
  const size_t start = static_cast<size_t>(std::min<uint64_t>(fileSize, sizeof header));
  if (!ReadExactly(fd, &header, start, 0)) return "cannot be read";
  if (start < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return "not an ELF file";
  }
  if (start < sizeof header) return "shorter than an ELF header (" + Text(fileSize) + " bytes)";
  if (auto defect = CheckIdentity(header)) return defect;
  const uint64_t tableBytes = uint64_t{header.e_phnum} * sizeof(Segment);
  // Checked before the vector is filled, so a table running past the end is reported as such.
  if (!Within(header.e_phoff, tableBytes, fileSize)) {
    return "program headers end past the end of the file (" + Text(fileSize) + " bytes)";
  }
  std::vector<Segment> segments(header.e_phnum);
  if (!ReadExactly(fd, segments.data(), tableBytes, header.e_phoff)) {
    return "program headers cannot be read";
  }
  return CheckSegments(segments, fileSize);
}
