// Request bodies waiting for their request, by id. Both bounds are hard: past
// either, the oldest bodies are dropped (their requests are then declined),
// so a page that hands over bodies and never sends cannot grow it.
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
  RequestBodyStore(size_t maxEntries, size_t maxBytes)
      : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

  // False (and nothing kept) for a body larger than the byte bound.
  bool Put(const std::string& id, std::vector<uint8_t> bytes) {
    if (bytes.size() > maxBytes_ || maxEntries_ == 0) return false;
    Drop(id);
    while (!order_.empty() && (order_.size() >= maxEntries_ || bytes_ + bytes.size() > maxBytes_)) {
      const std::string oldest = order_.front().first;
      Drop(oldest);
    }
    bytes_ += bytes.size();
    order_.emplace_back(id, std::move(bytes));
    index_[id] = std::prev(order_.end());
    return true;
  }

  // The body once; nullopt for an id never put, taken or dropped.
  std::optional<std::vector<uint8_t>> Take(const std::string& id) {
    const auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    std::vector<uint8_t> bytes = std::move(it->second->second);
    bytes_ -= bytes.size();
    order_.erase(it->second);
    index_.erase(it);
    return bytes;
  }

  size_t size() const { return order_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  void Drop(const std::string& id) {
    const auto it = index_.find(id);
    if (it == index_.end()) return;
    bytes_ -= it->second->second.size();
    order_.erase(it->second);
    index_.erase(it);
  }

  using Entry = std::pair<std::string, std::vector<uint8_t>>;
  size_t maxEntries_;
  size_t maxBytes_;
  size_t bytes_ = 0;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};
