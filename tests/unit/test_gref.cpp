// The GLib owner: what each way in takes, what each way out gives back.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "GRef.h"

namespace {

// Cleared by GLib when the object is finalized.
struct Watched {
  // A plain pointer that is not cleared, so Refs may be called only while alive is not null.
  GObject* object;
  gpointer alive;
  // The initializer of alive reads object, so object has to be declared first.
  explicit Watched(GType type) : object(G_OBJECT(g_object_new(type, nullptr))), alive(object) {
    // GLib keeps the address of alive and writes to it at finalization, so a Watched must stay in
    // place and outlive its object.
    g_object_add_weak_pointer(object, &alive);
  }
  unsigned Refs() const { return object->ref_count; }
};

TEST(GRefTest, RetainSinksAFloatingReferenceAndTheLastOwnerFinalizes) {
  Watched w(G_TYPE_INITIALLY_UNOWNED);
  ASSERT_TRUE(g_object_is_floating(w.object));
  {
    // The new object's single reference is floating. Retain claims that one instead of adding a
    // second, so the count stays at 1.
    auto owner = Retain(w.object);
    EXPECT_FALSE(g_object_is_floating(w.object));
    EXPECT_EQ(w.Refs(), 1u);
  }
  EXPECT_EQ(w.alive, nullptr);
}

TEST(GRefTest, AdoptTakesNoReferenceCopiesAddOneAndMovesNone) {
  Watched w(G_TYPE_OBJECT);
  {
    auto first = Adopt(w.object);
    EXPECT_EQ(w.Refs(), 1u);
    GRef<GObject> copy = first;
    EXPECT_EQ(w.Refs(), 2u);
    GRef<GObject> moved = std::move(copy);
    EXPECT_EQ(w.Refs(), 2u);
    EXPECT_EQ(copy, nullptr);
    // Assigning an empty owner drops the reference first held, taking the count from 2 to 1 and
    // leaving moved as the sole owner.
    first = GRef<GObject>();
    EXPECT_EQ(w.Refs(), 1u);
    ASSERT_NE(w.alive, nullptr);
    // Released, the reference is the caller's again.
    GObject* raw = moved.release();
    EXPECT_EQ(w.Refs(), 1u);
    g_object_unref(raw);
  }
  EXPECT_EQ(w.alive, nullptr);
}

TEST(GRefTest, OutPtrTakesWhatTheCallStores) {
  GErrorPtr error;
  g_set_error_literal(error.outPtr(), G_URI_ERROR, G_URI_ERROR_FAILED, "first");
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->message, "first");
  // A second call frees the first error before taking the next.
  g_set_error_literal(error.outPtr(), G_URI_ERROR, G_URI_ERROR_BAD_HOST, "second");
  // GLib stores an error only into an empty location, so seeing the second code shows that outPtr
  // had cleared the first.
  EXPECT_EQ(error->code, G_URI_ERROR_BAD_HOST);
}

TEST(GRefTest, FloatingVariantsAreSunkWhenRetained) {
  // A GVariant is not a GObject and has a floating state of its own, which Retain must handle too.
  GVariant* value = g_variant_new_int32(7);
  ASSERT_TRUE(g_variant_is_floating(value));
  auto owner = Retain(value);
  EXPECT_FALSE(g_variant_is_floating(value));
  EXPECT_EQ(g_variant_get_int32(owner.get()), 7);
}

static_assert(!std::is_copy_constructible_v<GErrorPtr>, "errors have no count to share");
static_assert(!std::is_copy_constructible_v<GCharPtr>, "strings have no count to share");
static_assert(std::is_copy_constructible_v<GRef<GObject>>);
// This rules out explicit construction as well as implicit conversion.
static_assert(!std::is_constructible_v<GRef<GObject>, GObject*>,
              "a raw pointer changes owner only through Adopt or Retain");

TEST(TieToObjectTest, TheValueGoesWithTheObjectOrWhenUntied) {
  // Static because the destructor of a local class cannot use the function's automatic variables;
  // the reset below gives a repeated run in the same process a fresh start.
  static int deleted = 0;
  struct Value {
    ~Value() { ++deleted; }
  };
  deleted = 0;
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  Value* tied = TieToObject(object, "k", new Value);
  EXPECT_EQ(TiedTo<Value>(object, "k"), tied);
  UntieFromObject(object, "k");
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(TiedTo<Value>(object, "k"), nullptr);
  // The key is free again after the untie. This value is left tied, so finalizing the object must
  // delete it and bring the count to 2.
  TieToObject(object, "k", new Value);
  g_object_unref(object);
  EXPECT_EQ(deleted, 2);
}

}  // namespace
