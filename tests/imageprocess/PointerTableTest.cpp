// The pointer table against std::unordered_map: the same answers for every
// key of a random stream of insertions of records, repeated ones included,
// through many growths of the table; null is neither inserted nor found.
#include "imageprocess/PointerTable.h"

#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "imageprocess/ImageProcess.h"

namespace {

TEST(PointerTable, AnswersAsAnUnorderedMap) {
  std::vector<std::unique_ptr<SLedPointInfo>> records(20000);
  for (auto& p : records) p = std::make_unique<SLedPointInfo>();
  std::mt19937 rng(3);
  for (std::size_t nExpected : {0u, 100u, 50000u}) {
    CPointerMap<int> table(nExpected);
    std::unordered_map<const void*, int> want;
    for (int i = 0; i < 30000; ++i) {
      const SLedPointInfo* key = records[rng() % records.size()].get();
      ASSERT_EQ(table.Insert(key, i), want.emplace(key, i).second) << i;
    }
    EXPECT_EQ(table.Size(), want.size());
    for (const auto& p : records) {
      const auto it = want.find(p.get());
      const int* got = table.Find(p.get());
      ASSERT_EQ(got != nullptr, it != want.end());
      if (got != nullptr) {
        EXPECT_EQ(*got, it->second);
      }
    }
  }
}

TEST(PointerTable, NullIsNoKey) {
  CPointerSet set;
  EXPECT_FALSE(set.Insert(nullptr));
  EXPECT_FALSE(set.Contains(nullptr));
  SLedPointInfo a;
  EXPECT_TRUE(set.Insert(&a));
  EXPECT_FALSE(set.Insert(&a));
  EXPECT_TRUE(set.Contains(&a));
  EXPECT_EQ(set.Size(), 1u);
}

}  // namespace
