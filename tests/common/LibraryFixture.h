// A sound shared library's bytes with its ELF header and program headers
// parsed, so that tests can damage the places they name.
#pragma once

#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace library_fixture {

struct Library {
  explicit Library(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes.size() < sizeof header) return;
    std::memcpy(&header, bytes.data(), sizeof header);
    for (size_t i = 0; i < header.e_phnum; ++i) {
      ElfW(Phdr) segment;
      if (SegmentOffset(i) + sizeof segment > bytes.size()) break;
      std::memcpy(&segment, bytes.data() + SegmentOffset(i), sizeof segment);
      segments.push_back(segment);
    }
  }
  // Where program header index starts in the file.
  size_t SegmentOffset(size_t index) const { return header.e_phoff + index * sizeof(ElfW(Phdr)); }
  // The indices of the load segments, in order.
  std::vector<size_t> Loads() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < segments.size(); ++i)
      if (segments[i].p_type == PT_LOAD) out.push_back(i);
    return out;
  }
  // The first segment of that type, or segments.size().
  size_t Find(uint32_t type) const {
    for (size_t i = 0; i < segments.size(); ++i)
      if (segments[i].p_type == type) return i;
    return segments.size();
  }
  template <typename T>
  std::string With(size_t offset, T value) const {
    std::string out = bytes;
    std::memcpy(out.data() + offset, &value, sizeof value);
    return out;
  }
  std::string Flipped(size_t offset) const {
    std::string out = bytes;
    out[offset] = static_cast<char>(out[offset] ^ 0xFF);
    return out;
  }

  std::string bytes;
  ElfW(Ehdr) header{};
  std::vector<ElfW(Phdr)> segments;
};

}  // namespace library_fixture
