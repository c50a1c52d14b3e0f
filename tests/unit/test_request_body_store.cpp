// The stores of request bodies waiting for their request (web process and UI
// process): each body is taken once, and the bounds drop the oldest.
#include <gtest/gtest.h>

#include "RequestBodyStore.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

TEST(RequestBodyStoreTest, ABodyIsTakenOnceAndOnlyByItsId) {
  RequestBodyStore store(8, 1024, 5000);
  ASSERT_TRUE(store.Put("a", Bytes(3, 1), 0));
  ASSERT_TRUE(store.Put("b", {}, 0));
  EXPECT_FALSE(store.Take("c").has_value());
  EXPECT_EQ(store.Take("a"), Bytes(3, 1));
  EXPECT_FALSE(store.Take("a").has_value());
  EXPECT_EQ(store.Take("b"), std::vector<uint8_t>{});  // an empty body is still a body
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.bytes(), 0u);
}

TEST(RequestBodyStoreTest, TheBoundsDropTheOldestBodies) {
  struct Case {
    const char* name;
    size_t maxEntries, maxBytes;
    std::vector<size_t> sizes;  // put as "0", "1", ...
    std::vector<bool> kept;
  };
  const Case cases[] = {
      {"count", 2, 1000, {1, 1, 1}, {false, true, true}},
      {"bytes", 10, 10, {4, 4, 4}, {false, true, true}},
      {"one body fills it", 10, 10, {3, 3, 10}, {false, false, true}},
      {"too large alone", 10, 10, {3, 11}, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestBodyStore store(c.maxEntries, c.maxBytes, 5000);
    for (size_t i = 0; i < c.sizes.size(); ++i)
      store.Put(std::to_string(i), Bytes(c.sizes[i], 7), 0);
    EXPECT_LE(store.bytes(), c.maxBytes);
    EXPECT_LE(store.size(), c.maxEntries);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(store.Take(std::to_string(i)).has_value(), c.kept[i]) << i;
    }
  }
}

TEST(RequestBodyStoreTest, PuttingAnIdAgainReplacesItsBody) {
  RequestBodyStore store(8, 100, 5000);
  store.Put("a", Bytes(50, 1), 0);
  store.Put("a", Bytes(60, 2), 0);
  EXPECT_EQ(store.bytes(), 60u);
  EXPECT_EQ(store.Take("a"), Bytes(60, 2));
}

// A body whose request never comes is gone at its lifetime's end, whatever
// else the store does meanwhile; a body put again lives from then.
TEST(RequestBodyStoreTest, NoBodyOutlivesItsLifetime) {
  RequestBodyStore store(8, 1024, 5000);
  EXPECT_FALSE(store.NextExpiryMs().has_value());
  store.Put("a", Bytes(10, 1), 100);
  store.Put("b", Bytes(20, 2), 2000);
  store.Put("c", Bytes(30, 3), 3000);
  store.Put("a", Bytes(11, 1), 4000);  // again: its lifetime starts over
  EXPECT_EQ(store.NextExpiryMs(), 7000u);
  EXPECT_EQ(store.Expire(6999), 0u);
  EXPECT_EQ(store.Expire(7000), 1u);
  EXPECT_FALSE(store.Take("b").has_value());
  EXPECT_EQ(store.NextExpiryMs(), 8000u);
  EXPECT_EQ(store.Expire(100000), 2u);
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.bytes(), 0u);
  EXPECT_FALSE(store.NextExpiryMs().has_value());
}

}  // namespace
