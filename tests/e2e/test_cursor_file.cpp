// Whatever lies at Mouse/arrow.cur, the program starts, shows its page and
// ends as usual: a cursor file that is no regular file of modest size, or
// whose image is larger than a Windows cursor can be, is not decoded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "CursorFixture.h"
#include "Harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A grey PNG of side by side pixels, a few hundred kilobytes for 16384: the
// decoder believes its header and makes an image of side * side * 3 bytes.
std::string HugePng(uint32_t side) {
  auto chunk = [](const char* type, const std::string& data) {
    std::string out;
    cursor_fixture::PutBe(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    cursor_fixture::PutBe(
        out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                         static_cast<uInt>(body.size()))));
    return out;
  };
  std::string header;
  cursor_fixture::PutBe(header, side);
  cursor_fixture::PutBe(header, side);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
  z_stream stream{};
  deflateInit(&stream, 1);
  const std::string row(side + 1, '\0');  // filter byte and a black row
  std::string compressed;
  char buffer[1 << 16];
  for (uint32_t y = 0; y <= side; ++y) {
    const bool last = y == side;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) +
         chunk("IEND", "");
}

std::optional<long> ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

pid_t ProgramPid(const GameDouble& game) { return LaunchedPid(game).value_or(-1); }

TEST(CursorFileTest, TheProgramStartsWhateverTheCursorFileIs) {
  enum class Kind { kNone, kBytes, kFifo, kDirectory };
  struct Case {
    const char* label;
    Kind kind;
    std::string bytes;
  };
  const Case cases[] = {
      {"missing", Kind::kNone, ""},
      {"a cursor", Kind::kBytes, cursor_fixture::Cursor({})},
      {"a FIFO no one writes to", Kind::kFifo, ""},
      {"a directory", Kind::kDirectory, ""},
      {"a PNG of 16384 by 16384", Kind::kBytes, HugePng(16384)},
  };
  std::optional<long> baseline;  // the resident size without a cursor file
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path work =
        fs::temp_directory_path() / ("skylume-cursor-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "Mouse");
    const fs::path file = work / "Mouse" / "arrow.cur";
    switch (c.kind) {
      case Kind::kNone:
        break;
      case Kind::kBytes:
        std::ofstream(file, std::ios::binary) << c.bytes;
        break;
      case Kind::kFifo:
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        break;
      case Kind::kDirectory:
        fs::create_directory(file);
        break;
    }
    {
      GameDouble game({"--url", FixtureUrl("bridge/child.html"), "--cwd", work.string()});
      const pid_t program = ProgramPid(game);
      ASSERT_GT(program, 0);
      // The page ran: start-up was not held by the file.
      EXPECT_TRUE(game.WaitForLog({Hex("child:function")}, 20s));
      const std::optional<long> resident = ResidentKiB(program);
      ASSERT_TRUE(resident.has_value());
      std::printf("%s: program resident %ld KiB\n", c.label, *resident);
      if (!baseline) {
        baseline = resident;
      } else {
        // The huge image would have added side * side * 3 bytes (768 MiB).
        EXPECT_LT(*resident, *baseline + 256 * 1024) << "baseline " << *baseline << " KiB";
      }
      game.Command("close");
      EXPECT_EQ(game.WaitProgramExit(), 0);  // by itself, by no signal
    }
    fs::remove_all(work);
  }
}

}  // namespace
}  // namespace e2e
