// Small owners for GLib/GObject references, so that none leaks on any path.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

// Holds one reference to a GObject (or anything released with g_object_unref).
template <typename T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns (a "transfer full" return).
  static GRef Adopt(T* object) { return GRef(object); }
  // Adds a reference of its own.
  static GRef Retain(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GRef(object);
  }
  ~GRef() { reset(); }
  GRef(const GRef& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

struct GSourceDeleter {
  void operator()(GSource* s) const { g_source_unref(s); }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDeleter>;

struct GUriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using GUriPtr = std::unique_ptr<GUri, GUriDeleter>;
