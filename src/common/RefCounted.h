// The engine-facing objects' reference counting: an atomic count in the
// object, deletion on the last release, held through CefRefPtr.
#pragma once

#include <atomic>
#include <utility>

class RefCounted {
 public:
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // True when this was the last reference and the object is gone.
  bool Release() const {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
      return true;
    }
    return false;
  }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 private:
  mutable std::atomic<int> count_{0};
};

template <typename T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(T* object) : object_(object) {  // NOLINT: implicit like the engine's
    if (object_ != nullptr) object_->AddRef();
  }
  CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.object_) {}
  template <typename U>
  CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}  // NOLINT
  CefRefPtr(CefRefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ~CefRefPtr() {
    if (object_ != nullptr) object_->Release();
  }
  CefRefPtr& operator=(CefRefPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const CefRefPtr& other) const { return object_ == other.object_; }

 private:
  T* object_ = nullptr;
};
