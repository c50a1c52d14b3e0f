// Windows cursor files made by the tests: one image, uncompressed (32-bit
// colour and a 1-bit mask) or PNG, each size part settable on its own so a
// file can say one size in its directory and another in its image header.
#pragma once

#include <cstdint>
#include <string>

namespace cursor_fixture {

inline void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void PutBe(std::string& out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Image {
  int width = 32;  // in the image's own header
  int height = 32;
  int pixelsWidth = -1;  // the pixel rows written; -1: as width/height
  int pixelsHeight = -1;
  uint32_t argb = 0xFF2080C0;
  int hotX = 3, hotY = 5;
  bool png = false;  // a PNG header (signature and IHDR) instead of a DIB
};

// The bytes of a .cur file holding image.
inline std::string Cursor(const Image& image) {
  const int w = image.pixelsWidth >= 0 ? image.pixelsWidth : image.width;
  const int h = image.pixelsHeight >= 0 ? image.pixelsHeight : image.height;
  std::string body;
  if (image.png) {
    body = std::string("\x89PNG\r\n\x1a\n", 8);
    PutBe(body, 13);
    body += "IHDR";
    PutBe(body, static_cast<uint32_t>(image.width));
    PutBe(body, static_cast<uint32_t>(image.height));
    body += std::string("\x08\x06\x00\x00\x00", 5);
  } else {
    PutLe(body, 40, 4);
    PutLe(body, static_cast<uint32_t>(image.width), 4);
    PutLe(body, static_cast<uint32_t>(image.height * 2), 4);  // colour and mask
    PutLe(body, 1, 2);                                        // planes
    PutLe(body, 32, 2);                                       // bits per pixel
    for (int i = 0; i < 6; ++i) PutLe(body, 0, 4);
    for (int i = 0; i < w * h; ++i) PutLe(body, image.argb, 4);
    const int maskRow = (w + 31) / 32 * 4;
    body += std::string(static_cast<size_t>(maskRow * h), '\0');  // all opaque
  }
  std::string out;
  PutLe(out, 0, 2);
  PutLe(out, 2, 2);  // a cursor
  PutLe(out, 1, 2);  // one image
  const int side = image.width >= 256 ? 0 : image.width;
  out += static_cast<char>(side);
  out += static_cast<char>(image.height >= 256 ? 0 : image.height);
  out += '\0';
  out += '\0';
  PutLe(out, static_cast<uint32_t>(image.hotX), 2);
  PutLe(out, static_cast<uint32_t>(image.hotY), 2);
  PutLe(out, static_cast<uint32_t>(body.size()), 4);
  PutLe(out, 22, 4);
  return out + body;
}

}  // namespace cursor_fixture
