// The stand-in tunnel's wire, spoken alike by libchanlink.so and the game's
// server: on an AF_UNIX stream socket each frame travels as a 4-byte
// little-endian length and then that many bytes. A stream has no message
// boundaries of its own, and one datagram cannot carry the largest frames.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace skylume_tunnel_wire {

inline constexpr size_t kPrefixBytes = 4;
// The largest frame either end accepts; a longer length ends the connection
// before anything is allocated for it.
inline constexpr size_t kMaxFrameBytes = size_t{256} << 20;

void StorePrefix(uint8_t* out, size_t length);

// Writes what the socket takes now of the prefix and the frame, which is
// head followed by tail, skipping the first `offset` bytes of it all (a
// frame begun earlier). The bytes written, or -1 with errno (EAGAIN when it
// takes nothing now).
ssize_t WriteFrame(int fd, const uint8_t* head, size_t headLength, const uint8_t* tail,
                   size_t tailLength, size_t offset);
inline ssize_t WriteFrame(int fd, const uint8_t* frame, size_t length, size_t offset) {
  return WriteFrame(fd, frame, length, nullptr, 0, offset);
}

// Reassembles frames from a non-blocking stream socket. Memory grows with
// the bytes that actually arrived, not with what a length claims.
class FrameReader {
 public:
  enum class Result {
    kAgain,     // nothing more to read now
    kClosed,    // the peer closed, between frames or in the middle of one
    kFailed,    // a read failed, or there was no memory for a frame
    kTooLarge,  // a length beyond the bound: the stream cannot be trusted
    kStopped,   // deliver asked to stop
  };
  // Called with each whole frame, valid during the call; false stops.
  using Deliver = std::function<bool(const uint8_t* data, size_t length)>;

  explicit FrameReader(size_t maxFrameBytes = kMaxFrameBytes);

  // Reads what fd has (a bounded number of reads, so a chatty peer cannot
  // keep the caller from its other work) and delivers each whole frame.
  Result ReadFrom(int fd, const Deliver& deliver);

  // Forgets a frame in progress, for a new connection.
  void Reset();

 private:
  // Takes bytes from a chunk; false when deliver asked to stop, a length
  // was beyond the bound or there was no memory for a frame.
  bool Consume(const uint8_t* data, size_t size, const Deliver& deliver, bool& tooLarge,
               bool& failed);
  bool Finish(const Deliver& deliver);
  // Room for need more bytes of the frame in progress; false without memory.
  bool Grow(size_t need);

  size_t maxFrameBytes_;
  std::vector<uint8_t> chunk_;
  uint8_t prefix_[kPrefixBytes] = {};
  size_t prefixHave_ = 0;
  bool inFrame_ = false;
  size_t frameLength_ = 0;
  // The frame in progress; not zero-filled, only what arrived is read.
  std::unique_ptr<uint8_t[]> frame_;
  size_t frameRoom_ = 0;
  size_t frameHave_ = 0;
};

}  // namespace skylume_tunnel_wire
