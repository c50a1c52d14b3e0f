// Request bodies waiting for their request, by id. Both bounds are hard: past
// either, the oldest bodies are dropped (their requests are then declined),
// so a page that hands over bodies and never sends cannot grow it; and no
// body outlives its lifetime (Expire), so one whose request never comes
// (aborted, refused on the way) is freed soon whatever else happens. Times
// are milliseconds of one monotonic clock, given by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class RequestBodyStore {
 public:
  RequestBodyStore(size_t maxEntries, size_t maxBytes, uint64_t lifetimeMs)
      : maxEntries_(maxEntries), maxBytes_(maxBytes), lifetimeMs_(lifetimeMs) {}

  // False (and nothing kept) for a body larger than the byte bound.
  bool Put(const std::string& id, std::vector<uint8_t> bytes, uint64_t nowMs) {
    if (bytes.size() > maxBytes_ || maxEntries_ == 0) return false;
    Drop(id);
    while (!order_.empty() && (order_.size() >= maxEntries_ || bytes_ + bytes.size() > maxBytes_)) {
      const std::string oldest = order_.front().id;
      Drop(oldest);
    }
    bytes_ += bytes.size();
    order_.push_back({id, std::move(bytes), nowMs + lifetimeMs_});
    index_[id] = std::prev(order_.end());
    return true;
  }

  // The body once; nullopt for an id never put, taken or dropped.
  std::optional<std::vector<uint8_t>> Take(const std::string& id) {
    const auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    std::vector<uint8_t> bytes = std::move(it->second->bytes);
    bytes_ -= bytes.size();
    order_.erase(it->second);
    index_.erase(it);
    return bytes;
  }

  // Drops every body whose lifetime is over; how many went.
  size_t Expire(uint64_t nowMs) {
    size_t dropped = 0;
    while (!order_.empty() && order_.front().expiresMs <= nowMs) {
      const std::string oldest = order_.front().id;
      Drop(oldest);
      ++dropped;
    }
    return dropped;
  }

  // When the oldest body's lifetime ends; nullopt when empty.
  std::optional<uint64_t> NextExpiryMs() const {
    if (order_.empty()) return std::nullopt;
    return order_.front().expiresMs;
  }

  size_t size() const { return order_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  void Drop(const std::string& id) {
    const auto it = index_.find(id);
    if (it == index_.end()) return;
    bytes_ -= it->second->bytes.size();
    order_.erase(it->second);
    index_.erase(it);
  }

  // In the order put, which is also the order their lifetimes end.
  struct Entry {
    std::string id;
    std::vector<uint8_t> bytes;
    uint64_t expiresMs = 0;
  };
  size_t maxEntries_;
  size_t maxBytes_;
  uint64_t lifetimeMs_;
  size_t bytes_ = 0;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};
