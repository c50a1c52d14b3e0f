// The stores of request bodies waiting for their request (web process and UI
// process): each body is taken once, and the bounds drop the oldest.
#include <gtest/gtest.h>

#include "RequestBodyStore.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

TEST(RequestBodyStoreTest, ABodyIsTakenOnceAndOnlyByItsId) {
  RequestBodyStore store(8, 1024);
  ASSERT_TRUE(store.Put("a", Bytes(3, 1)));
  ASSERT_TRUE(store.Put("b", {}));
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
    RequestBodyStore store(c.maxEntries, c.maxBytes);
    for (size_t i = 0; i < c.sizes.size(); ++i) store.Put(std::to_string(i), Bytes(c.sizes[i], 7));
    EXPECT_LE(store.bytes(), c.maxBytes);
    EXPECT_LE(store.size(), c.maxEntries);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(store.Take(std::to_string(i)).has_value(), c.kept[i]) << i;
    }
  }
}

TEST(RequestBodyStoreTest, PuttingAnIdAgainReplacesItsBody) {
  RequestBodyStore store(8, 100);
  store.Put("a", Bytes(50, 1));
  store.Put("a", Bytes(60, 2));
  EXPECT_EQ(store.bytes(), 60u);
  EXPECT_EQ(store.Take("a"), Bytes(60, 2));
}

}  // namespace
