// The cursor file is decoded only when it is a regular file of modest size
// whose images are at most 256 by 256; anything else leaves the blank cursor.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CursorFile.h"
#include "CursorFixture.h"
#include "GRef.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using cursor_fixture::Cursor;
using cursor_fixture::Image;

// Ties a test's files to one TempDir member, so the paths it hands out are meant for use while the
// Folder is in scope.
class Folder {
 public:
  fs::path Write(const char* name, const std::string& bytes) const {
    // The stream is a temporary that ends with this statement, so the bytes are flushed and the
    // file closed before any reader opens it. Writing to a name again replaces the old contents,
    // which lets the refusal cases share one folder and one file name.
    std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
    return dir_.path() / name;
  }
  fs::path operator/(const char* name) const { return dir_.path() / name; }

 private:
  test_support::TempDir dir_{"skylume-cursor"};
};

// What the ico decoder makes of bytes: size, hotspot and the first pixel.
struct Decoded {
  // A hotspot of -1 means the decoder reported none, which keeps it apart from a real hotspot at
  // 0.
  int width = 0, height = 0, hotX = -1, hotY = -1;
  uint32_t firstPixel = 0;
};

// Gives nullopt when there is no ico loader, when the bytes fail to decode, or when the picture
// has no alpha channel.
std::optional<Decoded> Decode(const std::string& bytes) {
  const GRef<GdkPixbufLoader> loader = Adopt(gdk_pixbuf_loader_new_with_type("ico", nullptr));
  if (!loader) return std::nullopt;
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // Closing ends the data and can itself fail, and a loader has to be closed before its last
  // reference goes, so this runs even after a failed write.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  // The pixbuf is borrowed from the loader and is not unreferenced here; what is needed from it is
  // copied into Decoded before the loader goes.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  std::optional<Decoded> out;
  if (pixbuf != nullptr && gdk_pixbuf_get_n_channels(pixbuf) == 4) {
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
    const char* x = gdk_pixbuf_get_option(pixbuf, "x_hot");
    const char* y = gdk_pixbuf_get_option(pixbuf, "y_hot");
    // The pixels lie in memory as red, green, blue, alpha, and are packed here as ARGB: the bytes
    // 20 80 C0 FF become 0xFF2080C0, which compares directly with Image::argb.
    out = Decoded{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                  x ? std::atoi(x) : -1, y ? std::atoi(y) : -1,
                  uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]};
  }
  return out;
}

TEST(CursorFileTest, CursorsUpToTheWindowsLimitAreReadAndDecode) {
  struct Case {
    int side;
    uint32_t argb;
  };
  // The sides cover the smallest cursor, a common one and the limit itself, which must still be
  // accepted.
  for (const Case c :
       {Case{32, 0xFF2080C0}, Case{1, 0xFF00FF00}, Case{kMaxCursorSide, 0xFFC04010}}) {
    SCOPED_TRACE(c.side);
    const Folder folder;
    Image image;
    image.width = image.height = c.side;
    image.argb = c.argb;
    const fs::path file = folder.Write("arrow.cur", Cursor(image));
    const CursorFileBytes read = ReadCursorFile(file.c_str());
    ASSERT_TRUE(read.bytes.has_value()) << read.why;
    const auto decoded = Decode(*read.bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, c.side);
    EXPECT_EQ(decoded->height, c.side);
    EXPECT_EQ(decoded->hotX, image.hotX);
    EXPECT_EQ(decoded->hotY, image.hotY);
    EXPECT_EQ(decoded->firstPixel, c.argb);
  }
}

TEST(CursorFileTest, FilesTheDecoderWouldBelieveTooFarAreRefused) {
  // Builds the bytes of a default cursor with just the given change made, so a refusal can be put
  // down to that change.
  auto image = [](auto change) {
    Image i;
    change(i);
    return Cursor(i);
  };
  const std::string sound = Cursor(Image{});
  // An icon directory starts with a six-byte header whose image count begins at byte 4, so this is
  // a bare header that announces nothing.
  std::string noImages = sound.substr(0, 6);
  noImages[4] = 0;
  std::string pastTheEnd = sound;
  // The first directory entry starts at byte 6 and its image offset lies 12 bytes in, hence 18. A
  // low byte of 0x7F moves the image to 127 while its stated size stays the same.
  pastTheEnd[18] = static_cast<char>(0x7F);  // the image's offset
  struct Case {
    const char* label;
    std::string bytes;
    const char* why;
  };
  // Header and one entry take 6 + 16 = 22 bytes: a cut at 12 falls inside the directory, while a
  // cut at 40 leaves it whole and breaks the image.
  const Case cases[] = {
      {"wider than 256", image([](Image& i) { i.width = kMaxCursorSide + 1; }), "257 by 32"},
      {"taller than 256", image([](Image& i) { i.height = kMaxCursorSide + 1; }), "32 by 257"},
      // A small file whose image header claims 16384 by 16384 pixels.
      {"huge in its header only",
       image([](Image& i) { i.width = i.height = 16384, i.pixelsWidth = i.pixelsHeight = 32; }),
       "16384 by 16384"},
      {"no width", image([](Image& i) { i.width = 0; }), "0 by 32"},
      {"a PNG of 512", image([](Image& i) { i.png = true, i.width = i.height = 512; }),
       "512 by 512"},
      {"no images", noImages, "no images"},
      {"directory cut short", sound.substr(0, 12), "directory ends past"},
      {"image past the end", pastTheEnd, "ends past the end"},
      {"image cut short", sound.substr(0, 40), "ends past the end"},
      {"a PNG file", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x'),
       "not a Windows cursor"},
      {"text", "arrow\n", "not a Windows cursor"},
      {"empty", "", "not a Windows cursor"},
  };
  const Folder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = folder.Write("arrow.cur", c.bytes);
    const CursorFileBytes read = ReadCursorFile(file.c_str());
    EXPECT_FALSE(read.bytes.has_value());
    EXPECT_NE(read.why.find(c.why), std::string::npos) << read.why;
  }
}

TEST(CursorFileTest, WhatIsNoRegularFileOfModestSizeIsNotReadAtAll) {
  const Folder folder;
  ASSERT_EQ(mkfifo((folder / "fifo.cur").c_str(), 0600), 0);
  fs::create_directory(folder / "directory.cur");
  {
    // Sparse: the size alone refuses it, before any byte is read.
    std::ofstream big(folder / "big.cur", std::ios::binary);
    // A sound cursor comes first, so the contents give no reason to refuse the file. The byte
    // written at offset kMaxCursorFileBytes makes the size exactly one more than that constant,
    // and the enclosing block closes the stream before the file is read.
    big << Cursor(Image{});
    big.seekp(static_cast<std::streamoff>(kMaxCursorFileBytes));
    big << 'x';
  }
  struct Case {
    const char* name;
    const char* why;
  };
  const Case cases[] = {
      {"fifo.cur", "not a regular file"},  // would block a plain open for ever
      {"directory.cur", "not a regular file"},
      {"big.cur", "larger than"},
      {"absent.cur", ""},  // missing: nothing to say
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CursorFileBytes read = ReadCursorFile((folder / c.name).c_str());
    EXPECT_FALSE(read.bytes.has_value());
    // An empty string is found in any text, so the missing file needs an exact comparison to show
    // that no reason was given.
    if (c.why[0] == '\0') {
      EXPECT_EQ(read.why, "");
    } else {
      EXPECT_NE(read.why.find(c.why), std::string::npos) << read.why;
    }
  }
}

}  // namespace
