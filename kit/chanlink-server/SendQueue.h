// Frames waiting for a stream socket to take them, in order, bounded by
// bytes and frames. The front one may be begun: its rest must go before any
// other frame, or the peer would read the next frame's bytes as its own.
// Not thread-safe: its owner guards it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace skylume_tunnel_wire {

class SendQueue {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Flush { kDone, kBlocked, kFailed };

  SendQueue(size_t maxBytes, size_t maxFrames) : maxBytes_(maxBytes), maxFrames_(maxFrames) {}

  bool Empty() const { return frames_.empty(); }
  size_t Bytes() const { return bytes_; }
  bool Fits(size_t length) const {
    return bytes_ + length <= maxBytes_ && frames_.size() < maxFrames_;
  }

  // Copies in the frame, head followed by tail; `sent` of its bytes (prefix
  // included, as WriteFrame counts them) have gone already, which only a
  // frame pushed to an empty queue may have. False when there is no memory
  // for it.
  bool Push(const uint8_t* head, size_t headLength, const uint8_t* tail, size_t tailLength,
            size_t sent, Clock::time_point deadline);

  // Writes frames until the socket takes no more or the queue is empty.
  Flush WriteTo(int fd);

  // Drops the frames not begun whose deadline has passed; how many.
  size_t DropExpired(Clock::time_point now);
  // The deadline of the first frame not begun, if any.
  std::optional<Clock::time_point> NextDeadline() const;
  // A connection ended: a begun frame went with it, the rest wait for the
  // next one.
  void DropBegun();
  void Clear();

 private:
  // A frame's bytes; large ones in pages of their own, handed back to the
  // system the moment the frame leaves, so that what the process holds is
  // what waits (the allocator would keep them for the next large block).
  class Block {
   public:
    explicit Block(size_t size);
    ~Block();
    Block(Block&& other) noexcept;
    Block& operator=(Block&& other) noexcept;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

   private:
    void Release();

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
  };

  struct Frame {
    Block bytes;
    Clock::time_point deadline;
  };

  size_t maxBytes_;
  size_t maxFrames_;
  std::deque<Frame> frames_;
  size_t bytes_ = 0;
  size_t frontSent_ = 0;
};

}  // namespace skylume_tunnel_wire
