/*
 * Holds frames in memory until a stream socket takes them. Push copies a frame in, WriteTo sends
 * from the front and removes what is complete, and the Drop methods and Clear discard frames.
 * frontSent_ counts the bytes of the front frame already written, prefix included, so whatever
 * removes a begun front sets it back to zero. bytes_ sums the frames without their prefixes. Push
 * does not apply the limits, so a caller asks Fits first.
 */
#include "SendQueue.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "StreamWire.h"

namespace skylume_tunnel_wire {

namespace {

// Smaller blocks come and go too often to pay for pages of their own.
constexpr size_t kMappedFrom = 8 << 20;

}  // namespace

SendQueue::Block::Block(size_t size) : size_(size) {
  if (size >= kMappedFrom) {
    // A failed mapping is not retried on the heap; data_ stays null and the block reports size 0.
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages != MAP_FAILED) {
      data_ = static_cast<uint8_t*>(pages);
      mapped_ = true;
    }
  } else if (size > 0) {
    data_ = new (std::nothrow) uint8_t[size];
  }
  if (data_ == nullptr) size_ = 0;
}

SendQueue::Block::~Block() { Release(); }

// The source is left null and empty, so its destructor frees nothing.
SendQueue::Block::Block(Block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(other.mapped_) {}

SendQueue::Block& SendQueue::Block::operator=(Block&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = other.mapped_;
  }
  return *this;
}

void SendQueue::Block::Release() {
  if (data_ == nullptr) return;
  if (mapped_) {
    munmap(data_, size_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
}

bool SendQueue::Push(const uint8_t* head, size_t headLength, const uint8_t* tail, size_t tailLength,
                     size_t sent, Clock::time_point deadline) {
  Block bytes(headLength + tailLength);
  // A smaller size means the allocation failed. An empty frame has size 0 on both sides and
  // passes.
  if (bytes.size() != headLength + tailLength) return false;
  if (frames_.empty()) frontSent_ = sent;
  if (headLength > 0) std::memcpy(bytes.data(), head, headLength);
  if (tailLength > 0) std::memcpy(bytes.data() + headLength, tail, tailLength);
  bytes_ += bytes.size();
  frames_.push_back(Frame{std::move(bytes), deadline});
  return true;
}

SendQueue::Flush SendQueue::WriteTo(int fd) {
  while (!frames_.empty()) {
    Frame& front = frames_.front();
    const ssize_t n = WriteFrame(fd, front.bytes.data(), front.bytes.size(), frontSent_);
    if (n < 0) {
      return errno == EAGAIN || errno == EWOULDBLOCK ? Flush::kBlocked : Flush::kFailed;
    }
    frontSent_ += static_cast<size_t>(n);
    // A 10-byte frame is complete at 14, its 4-byte prefix included. Anything less means the
    // socket is full, and the next call goes on from frontSent_.
    if (frontSent_ < kPrefixBytes + front.bytes.size()) return Flush::kBlocked;
    bytes_ -= front.bytes.size();
    frames_.pop_front();
    frontSent_ = 0;
  }
  return Flush::kDone;
}

size_t SendQueue::DropExpired(Clock::time_point now) {
  // Deadlines grow along the queue, so the expired ones lead it (after a
  // begun frame, which has to go on).
  const size_t first = frontSent_ > 0 ? 1 : 0;
  size_t last = first;
  while (last < frames_.size() && frames_[last].deadline <= now) {
    bytes_ -= frames_[last].bytes.size();
    ++last;
  }
  const auto begin = frames_.begin() + static_cast<std::ptrdiff_t>(first);
  frames_.erase(begin, frames_.begin() + static_cast<std::ptrdiff_t>(last));
  return last - first;
}

std::optional<SendQueue::Clock::time_point> SendQueue::NextDeadline() const {
  if (frames_.empty()) return std::nullopt;
  // A begun front no longer expires, so the frame behind it sets the deadline.
  if (frontSent_ == 0) return frames_.front().deadline;
  if (frames_.size() > 1) return frames_[1].deadline;
  return std::nullopt;
}

void SendQueue::DropBegun() {
  if (frames_.empty() || frontSent_ == 0) return;
  bytes_ -= frames_.front().bytes.size();
  frames_.pop_front();
  frontSent_ = 0;
}

void SendQueue::Clear() {
  frames_.clear();
  bytes_ = 0;
  frontSent_ = 0;
}

}  // namespace skylume_tunnel_wire
