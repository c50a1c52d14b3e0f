// One owner for GLib and GObject references, so that none leaks on any path.
// What taking and dropping a reference means is a trait of the type:
// GObjects and GVariants sink a floating reference when retained; GError and
// strings have no count, so their owners move but do not copy.
#pragma once

#include <glib-object.h>

#include <cstddef>
#include <utility>

// The default: anything released with g_object_unref.
template <typename T>
struct GRefTraits {
  static T* Ref(T* object) { return static_cast<T*>(g_object_ref_sink(object)); }
  static void Unref(T* object) { g_object_unref(object); }
};

template <>
struct GRefTraits<GVariant> {
  static GVariant* Ref(GVariant* v) { return g_variant_ref_sink(v); }
  static void Unref(GVariant* v) { g_variant_unref(v); }
};
template <>
struct GRefTraits<GBytes> {
  static GBytes* Ref(GBytes* b) { return g_bytes_ref(b); }
  static void Unref(GBytes* b) { g_bytes_unref(b); }
};
template <>
struct GRefTraits<GSource> {
  static GSource* Ref(GSource* s) { return g_source_ref(s); }
  static void Unref(GSource* s) { g_source_unref(s); }
};
template <>
struct GRefTraits<GUri> {
  static GUri* Ref(GUri* u) { return g_uri_ref(u); }
  static void Unref(GUri* u) { g_uri_unref(u); }
};
// Owned outright: no Ref, so the owner only moves.
template <>
struct GRefTraits<GError> {
  static void Unref(GError* e) { g_error_free(e); }
};
template <>
struct GRefTraits<char> {
  static void Unref(char* s) { g_free(s); }
};

template <typename T>
concept GRefCounted = requires(T* object) {
  GRefTraits<T>::Ref(object);
};

template <typename T>
class GRef;

template <typename T>
GRef<T> Adopt(T* object);

// Made only through Adopt and Retain, so a grep finds every change of owner.
template <typename T>
class GRef {
 public:
  GRef() = default;
  GRef(std::nullptr_t) {}  // NOLINT: as a null pointer converts

  ~GRef() { reset(); }
  GRef(const GRef& other) requires GRefCounted<T>
      : object_(other.object_ != nullptr ? GRefTraits<T>::Ref(other.object_) : nullptr) {}
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(const GRef& other) requires GRefCounted<T> {
    GRef copy(other);
    std::swap(object_, copy.object_);
    return *this;
  }
  GRef& operator=(GRef&& other) noexcept {
    GRef moved(std::move(other));
    std::swap(object_, moved.object_);
    return *this;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(std::nullptr_t) const { return object_ == nullptr; }
  // Hands the reference on ("transfer full" arguments).
  T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (T* old = std::exchange(object_, nullptr)) GRefTraits<T>::Unref(old);
  }
  // For "out" arguments (GError** and the like): drops what is held and
  // takes what the call stores.
  T** outPtr() {
    reset();
    return &object_;
  }

 private:
  explicit GRef(T* adopted) : object_(adopted) {}
  friend GRef Adopt<T>(T* object);

  T* object_ = nullptr;
};

// Takes over a reference the caller owns (a "transfer full" return).
template <typename T>
GRef<T> Adopt(T* object) {
  return GRef<T>(object);
}

// Takes a reference of its own ("transfer none"); a floating one is sunk.
template <typename T>
requires GRefCounted<T> GRef<T> Retain(T* object) {
  return Adopt(object != nullptr ? GRefTraits<T>::Ref(object) : nullptr);
}

using GCharPtr = GRef<char>;
using GErrorPtr = GRef<GError>;
using GBytesPtr = GRef<GBytes>;
using GVariantPtr = GRef<GVariant>;
using GSourcePtr = GRef<GSource>;
using GUriPtr = GRef<GUri>;

// Ties a C++ object to a GObject's life: object owns value under key and
// deletes it when it is finalized or the key is set again. Returns value.
template <typename V>
V* TieToObject(gpointer object, const char* key, V* value) {
  g_object_set_data_full(G_OBJECT(object), key, value,
                         [](gpointer data) { delete static_cast<V*>(data); });
  return value;
}

// The value tied under key, or null.
template <typename V>
V* TiedTo(gpointer object, const char* key) {
  return object != nullptr ? static_cast<V*>(g_object_get_data(G_OBJECT(object), key)) : nullptr;
}

// Deletes the value tied under key now.
inline void UntieFromObject(gpointer object, const char* key) {
  g_object_set_data(G_OBJECT(object), key, nullptr);
}
