#include "StreamWire.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace skylume_tunnel_wire {

namespace {

// Most frames are small requests and replies: a read of this size takes
// many of them at once, and each is handed on straight from it.
constexpr size_t kChunkBytes = 64 << 10;
// A frame's buffer starts at this (or its length, if less) and doubles
// with what arrives.
constexpr size_t kFirstRoom = 1 << 20;
// A frame buffer up to this size is kept for the next frame.
constexpr size_t kKeptRoom = 4 << 20;
// Reads per ReadFrom before the caller gets its turn again.
constexpr int kReadsPerCall = 16;

}  // namespace

void StorePrefix(uint8_t* out, size_t length) {
  const auto bits = static_cast<uint32_t>(length);
  out[0] = static_cast<uint8_t>(bits);
  out[1] = static_cast<uint8_t>(bits >> 8);
  out[2] = static_cast<uint8_t>(bits >> 16);
  out[3] = static_cast<uint8_t>(bits >> 24);
}

ssize_t WriteFrame(int fd, const uint8_t* head, size_t headLength, const uint8_t* tail,
                   size_t tailLength, size_t offset) {
  uint8_t prefix[kPrefixBytes];
  StorePrefix(prefix, headLength + tailLength);
  const iovec all[3] = {{prefix, kPrefixBytes},
                        {const_cast<uint8_t*>(head), headLength},
                        {const_cast<uint8_t*>(tail), tailLength}};
  iovec parts[3];
  size_t count = 0;
  for (const iovec& part : all) {
    if (offset >= part.iov_len) {
      offset -= part.iov_len;
      continue;
    }
    parts[count++] = {static_cast<uint8_t*>(part.iov_base) + offset, part.iov_len - offset};
    offset = 0;
  }
  if (count == 0) return 0;
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  for (;;) {
    const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0 || errno != EINTR) return n;
  }
}

FrameReader::FrameReader(size_t maxFrameBytes)
    : maxFrameBytes_(maxFrameBytes), chunk_(kChunkBytes) {}

void FrameReader::Reset() {
  prefixHave_ = 0;
  inFrame_ = false;
  frameLength_ = 0;
  frameHave_ = 0;
  frame_.reset();
  frameRoom_ = 0;
}

FrameReader::Result FrameReader::ReadFrom(int fd, const Deliver& deliver) {
  for (int reads = 0; reads < kReadsPerCall; ++reads) {
    ssize_t n;
    if (inFrame_ && frameLength_ - frameHave_ >= chunk_.size()) {
      // A large frame's rest goes straight into its buffer.
      if (!Grow(1)) return Result::kFailed;
      n = recv(fd, frame_.get() + frameHave_, frameRoom_ - frameHave_, MSG_DONTWAIT);
      if (n > 0) {
        frameHave_ += static_cast<size_t>(n);
        if (frameHave_ == frameLength_ && !Finish(deliver)) return Result::kStopped;
        continue;
      }
    } else {
      n = recv(fd, chunk_.data(), chunk_.size(), MSG_DONTWAIT);
      if (n > 0) {
        bool tooLarge = false;
        bool failed = false;
        if (!Consume(chunk_.data(), static_cast<size_t>(n), deliver, tooLarge, failed)) {
          return tooLarge ? Result::kTooLarge : failed ? Result::kFailed : Result::kStopped;
        }
        continue;
      }
    }
    if (n == 0) return Result::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Result::kAgain;
    return Result::kFailed;
  }
  return Result::kAgain;
}

bool FrameReader::Consume(const uint8_t* data, size_t size, const Deliver& deliver, bool& tooLarge,
                          bool& failed) {
  size_t at = 0;
  while (at < size) {
    if (!inFrame_) {
      const size_t take = std::min(kPrefixBytes - prefixHave_, size - at);
      std::memcpy(prefix_ + prefixHave_, data + at, take);
      prefixHave_ += take;
      at += take;
      if (prefixHave_ < kPrefixBytes) return true;
      prefixHave_ = 0;
      const size_t length = size_t{prefix_[0]} | (size_t{prefix_[1]} << 8) |
                            (size_t{prefix_[2]} << 16) | (size_t{prefix_[3]} << 24);
      if (length > maxFrameBytes_) {
        tooLarge = true;
        return false;
      }
      if (size - at >= length) {
        if (!deliver(data + at, length)) return false;
        at += length;
        continue;
      }
      inFrame_ = true;
      frameLength_ = length;
      frameHave_ = 0;
      if (at == size) return true;  // the frame's bytes come with the next read
    }
    const size_t take = std::min(frameLength_ - frameHave_, size - at);
    if (!Grow(take)) {
      failed = true;
      return false;
    }
    std::memcpy(frame_.get() + frameHave_, data + at, take);
    frameHave_ += take;
    at += take;
    if (frameHave_ == frameLength_ && !Finish(deliver)) return false;
  }
  return true;
}

bool FrameReader::Grow(size_t need) {
  if (frameRoom_ >= frameHave_ + need) return true;
  const size_t room =
      std::min(frameLength_, std::max({frameHave_ + need, frameHave_ * 2, kFirstRoom}));
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[room]);
  if (grown == nullptr) return false;
  if (frameHave_ > 0) std::memcpy(grown.get(), frame_.get(), frameHave_);
  frame_ = std::move(grown);
  frameRoom_ = room;
  return true;
}

bool FrameReader::Finish(const Deliver& deliver) {
  const bool go_on = deliver(frame_.get(), frameLength_);
  inFrame_ = false;
  frameHave_ = 0;
  // A large frame's buffer is not kept for the small ones that follow.
  if (frameRoom_ > kKeptRoom) {
    frame_.reset();
    frameRoom_ = 0;
  }
  return go_on;
}

}  // namespace skylume_tunnel_wire
