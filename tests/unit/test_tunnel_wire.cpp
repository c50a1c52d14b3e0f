// The stand-in tunnel's wire on its own: frames reassembled from a stream
// however it is cut, lengths the reader will not believe, and the send
// queue's rule that a begun frame is finished before any other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "RawStream.h"
#include "SendQueue.h"
#include "StreamWire.h"

namespace {

using skylume_tunnel_wire::FrameReader;
using skylume_tunnel_wire::SendQueue;
using Frames = std::vector<std::vector<uint8_t>>;

// A connected pair whose reading end does not block.
struct Pair {
  Pair() {
    // A failed socketpair leaves -1 in both slots, which the tests check for before use and the
    // destructor skips.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fds[0] = fds[1] = -1;
    const int reading = fds[0];
    if (reading >= 0) {
      // Only the reading end is non-blocking, so a writer still waits when the socket buffer is
      // full.
      EXPECT_EQ(fcntl(reading, F_SETFL, O_NONBLOCK), 0);
    }
  }
  ~Pair() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  // Ends the stream: the reader gets the bytes still buffered, then end of file. Storing -1 keeps
  // the destructor from closing the same number again, which could by then belong to another
  // descriptor.
  void CloseWriter() {
    close(fds[1]);
    fds[1] = -1;
  }
  int fds[2];
};

// Reads what has arrived, collecting frames.
FrameReader::Result ReadAll(FrameReader& reader, int fd, Frames& into) {
  FrameReader::Result result;
  // Goes on while the reader wants more and the socket has something to give. It therefore returns
  // kAgain when nothing is waiting, and any other result as soon as it comes.
  do {
    result = reader.ReadFrom(fd, [&](const uint8_t* data, size_t length) {
      into.emplace_back(data, data + length);
      return true;
    });
  } while (result == FrameReader::Result::kAgain && [&] {
    pollfd watch{fd, POLLIN, 0};
    // The zero timeout makes this a check, not a wait. A closed peer also counts as ready, so the
    // end of the stream is read too.
    return poll(&watch, 1, 0) == 1;
  }());
  return result;
}

// Repeatable bytes for a size and seed. The i * 13 part alone repeats every 256 bytes; i >> 11
// shifts it by one every 2048, so a misplaced block shows. With seed 5, index 0 holds 5 and index
// 2048 holds 6.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 11));
  return bytes;
}

TEST(StreamWireTest, FramesComeOutWholeHoweverTheStreamIsCut) {
  // Empty, shorter than a header, small, and larger than one read.
  const Frames sent = {
      {}, Pattern(1, 1),      Pattern(7, 2), Pattern(8, 3), Pattern(100, 4), Pattern(70000, 5),
      {}, Pattern(300000, 6), Pattern(3, 7)};
  std::vector<uint8_t> stream;
  for (const auto& frame : sent) {
    const std::vector<uint8_t> bytes = raw_stream::Prefixed(frame);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  for (const size_t piece :
       {size_t{1}, size_t{3}, size_t{5}, size_t{4096}, size_t{65537}, stream.size()}) {
    SCOPED_TRACE(piece);
    Pair pair;
    ASSERT_GE(pair.fds[0], 0);
    // The stream is over 370000 bytes, which can be more than the socket buffers. Written from
    // this thread, it could block with nobody reading.
    std::thread writer([&] {
      for (size_t at = 0; at < stream.size(); at += piece) {
        // The last piece is cut to what is left; with piece equal to the stream's size the loop
        // runs once.
        const size_t end = std::min(stream.size(), at + piece);
        EXPECT_TRUE(raw_stream::WriteAll(
            pair.fds[1], std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                              stream.begin() + static_cast<std::ptrdiff_t>(end))));
      }
      // Without this the reader would keep answering kAgain and the poll below would run into its
      // 20 second limit.
      pair.CloseWriter();
    });
    FrameReader reader;
    Frames received;
    FrameReader::Result result = FrameReader::Result::kAgain;
    while (result == FrameReader::Result::kAgain) {
      pollfd watch{pair.fds[0], POLLIN, 0};
      ASSERT_EQ(poll(&watch, 1, 20000), 1);
      result = ReadAll(reader, pair.fds[0], received);
    }
    writer.join();
    EXPECT_EQ(result, FrameReader::Result::kClosed);
    // Compares order, boundaries and content together, so a lost empty frame or two merged ones
    // would fail here.
    EXPECT_EQ(received, sent);
  }
}

// Memory this process holds in RAM. The first number in statm, the total size, is read only to
// reach the second, the resident pages.
long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TEST(StreamWireTest, LengthsAreNotBelievedBeyondTheBytesOrTheBound) {
  using raw_stream::Prefix;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    FrameReader::Result result;
  };
  // A length of exactly 256 MiB is still accepted, so the reader starts on this frame, but only
  // 1000 bytes of it follow.
  std::vector<uint8_t> atTheBound = Prefix(256u << 20);
  atTheBound.resize(atTheBound.size() + 1000, 1);
  const Case cases[] = {
      {"one past the bound", Prefix((256u << 20) + 1), FrameReader::Result::kTooLarge},
      {"the largest length", Prefix(0xffffffffu), FrameReader::Result::kTooLarge},
      {"at the bound, then the peer leaves", atTheBound, FrameReader::Result::kClosed},
      {"inside a length", {9, 0}, FrameReader::Result::kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    ASSERT_GE(pair.fds[0], 0);
    ASSERT_TRUE(raw_stream::WriteAll(pair.fds[1], c.bytes));
    pair.CloseWriter();
    // Taken before the reader exists, so that whatever it allocates is counted in the difference.
    const long before = ResidentBytes();
    FrameReader reader;
    Frames received;
    EXPECT_EQ(ReadAll(reader, pair.fds[0], received), c.result);
    EXPECT_TRUE(received.empty());
    // What a claimed length costs is what arrived of it, not what it claims.
    EXPECT_LT(ResidentBytes() - before, 16l << 20);
  }
}

// Both frames are already waiting when the read starts, so the single call shows that returning
// false ends ReadFrom at once, not merely when data runs out.
TEST(StreamWireTest, DeliverCanStopTheReader) {
  Pair pair;
  ASSERT_GE(pair.fds[0], 0);
  std::vector<uint8_t> two = raw_stream::Prefixed(Pattern(10, 1));
  const std::vector<uint8_t> second = raw_stream::Prefixed(Pattern(10, 2));
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_TRUE(raw_stream::WriteAll(pair.fds[1], two));
  FrameReader reader;
  int calls = 0;
  EXPECT_EQ(reader.ReadFrom(pair.fds[0],
                            [&](const uint8_t*, size_t) {
                              ++calls;
                              return false;
                            }),
            FrameReader::Result::kStopped);
  EXPECT_EQ(calls, 1);
}

// Reads everything the queue wrote to the pair.
Frames Drain(Pair& pair) {
  // The writer has to be closed first, or ReadAll would end with kAgain. Nothing can be written to
  // the pair afterwards.
  pair.CloseWriter();
  FrameReader reader;
  Frames frames;
  EXPECT_EQ(ReadAll(reader, pair.fds[0], frames), FrameReader::Result::kClosed);
  return frames;
}

TEST(SendQueueTest, ABegunFrameIsFinishedBeforeAnyOtherAndNeverExpires) {
  using Clock = SendQueue::Clock;
  const auto now = Clock::now();
  const std::vector<uint8_t> begun = Pattern(50, 1);
  const std::vector<uint8_t> stale = Pattern(20, 2);
  const std::vector<uint8_t> fresh = Pattern(30, 3);
  Pair pair;
  ASSERT_GE(pair.fds[0], 0);
  // The first 10 bytes of the begun frame (prefix included) are on the wire.
  const std::vector<uint8_t> whole = raw_stream::Prefixed(begun);
  ASSERT_TRUE(raw_stream::WriteAll(pair.fds[1], {whole.begin(), whole.begin() + 10}));
  SendQueue queue(1000, 10);
  // The frame is passed as two parts, 20 and 30 bytes, with 10 bytes marked as already written.
  // Its deadline is an hour past, yet it has to survive.
  ASSERT_TRUE(queue.Push(begun.data(), 20, begun.data() + 20, 30, 10, now - std::chrono::hours(1)));
  // A deadline equal to the time given to DropExpired already counts as expired.
  ASSERT_TRUE(queue.Push(stale.data(), stale.size(), nullptr, 0, 0, now));
  ASSERT_TRUE(queue.Push(fresh.data(), fresh.size(), nullptr, 0, 0, now + std::chrono::hours(1)));
  // 50 + 20 + 30: prefixes are not counted, and the begun frame counts in full despite its 10
  // written bytes.
  EXPECT_EQ(queue.Bytes(), 100u);
  EXPECT_EQ(queue.DropExpired(now), 1u);  // the stale one; the begun one must go on
  EXPECT_EQ(queue.Bytes(), 80u);
  // The begun frame's past deadline is not reported, since it can no longer expire.
  EXPECT_EQ(queue.NextDeadline(), now + std::chrono::hours(1));
  EXPECT_EQ(queue.WriteTo(pair.fds[1]), SendQueue::Flush::kDone);
  EXPECT_TRUE(queue.Empty());
  // The begun frame arrives intact only if writing resumed at its byte 10; starting over would
  // have put its prefix inside its own data.
  EXPECT_EQ(Drain(pair), (Frames{begun, fresh}));
}

TEST(SendQueueTest, BoundsAndAConnectionThatEnds) {
  const auto later = SendQueue::Clock::now() + std::chrono::hours(1);
  const std::vector<uint8_t> frame = Pattern(40, 4);
  // At most 100 bytes and 3 frames; a frame that exactly fills the byte limit still fits.
  SendQueue queue(100, 3);
  EXPECT_TRUE(queue.Fits(100));
  EXPECT_FALSE(queue.Fits(101));
  ASSERT_TRUE(queue.Push(frame.data(), frame.size(), nullptr, 0, 7, later));
  ASSERT_TRUE(queue.Push(frame.data(), frame.size(), nullptr, 0, 0, later));
  // 40 + 40 + 21 is 101, one over the limit.
  EXPECT_FALSE(queue.Fits(21));  // bytes
  ASSERT_TRUE(queue.Push(frame.data(), 10, nullptr, 0, 0, later));
  // 91 bytes would fit, so it is the three queued frames that refuse this one.
  EXPECT_FALSE(queue.Fits(1));  // frames
  // The begun frame went with its connection; the others wait whole.
  queue.DropBegun();
  // Of 90 bytes, the begun frame's 40 are gone.
  EXPECT_EQ(queue.Bytes(), 50u);
  Pair pair;
  ASSERT_GE(pair.fds[0], 0);
  EXPECT_EQ(queue.WriteTo(pair.fds[1]), SendQueue::Flush::kDone);
  EXPECT_EQ(Drain(pair), (Frames{frame, {frame.begin(), frame.begin() + 10}}));
}

}  // namespace
