#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "measure/MeasureFixture.h"

namespace {

using measure::KNeighbourValue;

TEST(KNeighbour, RejectsTheThreeMostIsolatedValues) {
  struct {
    std::vector<float> values;
    std::vector<float> scores;
    std::vector<float> remaining;
    double dExpect;
  } cases[] = {
      {{10, 10, 10, 10, 10, 50}, {40, 40, 40, 40, 40, 240}, {10, 10, 10}, 10.0},
      {{80, 80, 10, 12, 11, 13}, {274, 274, 147, 141, 143, 141}, {80, 12, 13}, 13.0},
      {{5, 1, 9, 3}, {}, {}, 0.0},
  };
  for (auto& c : cases) {
    CProcessState s;
    std::vector<float> v = c.values;
    const double d = KNeighbourValue(s, v);
    if (c.scores.empty()) {
      // Four values: three go, the result is the one left.
      ASSERT_EQ(v.size(), 1u);
      EXPECT_EQ(d, v[0]);
      continue;
    }
    EXPECT_EQ(d, c.dExpect);
    EXPECT_EQ(v, c.remaining);
    EXPECT_EQ(std::vector<float>(s.m_pScores.begin(), s.m_pScores.begin() + 6), c.scores);
  }
}

TEST(KNeighbour, FewerThanFourValues) {
  struct {
    std::vector<float> values;
    double dExpect;
  } cases[] = {{{}, 0.0}, {{5}, 5.0}, {{3, 9}, 3.0}, {{3, 9, 5}, 5.0}, {{9, 9, 1}, 9.0}};
  for (auto& c : cases) {
    CProcessState s;
    std::vector<float> v = c.values;
    EXPECT_EQ(KNeighbourValue(s, v), c.dExpect) << c.values.size() << " values";
    EXPECT_EQ(s.m_nDistCapacity, 0);
  }
}

TEST(KNeighbour, CacheOnlyGrows) {
  CProcessState s;
  std::vector<float> big = {1, 2, 3, 4, 5, 6, 7, 8};
  KNeighbourValue(s, big);
  EXPECT_EQ(s.m_nDistCapacity, 8);
  ASSERT_EQ(s.m_ppDistRows.size(), 8u);
  EXPECT_EQ(s.m_ppDistRows[0].size(), 8u);
  // A smaller spot afterwards uses the top-left part and gives the right
  // answer regardless of what the larger one left behind.
  std::vector<float> small = {10, 10, 10, 10, 10, 50};
  EXPECT_EQ(KNeighbourValue(s, small), 10.0);
  EXPECT_EQ(s.m_nDistCapacity, 8);
}

// The reduction written out with full sorts.
double SortedReference(std::vector<float> v) {
  const size_t n = v.size();
  // Position k = size names the smallest value, as in the selection.
  auto kth = [](std::vector<float> a, size_t k) {
    std::sort(a.begin(), a.end(), std::greater<float>());
    return a[std::min(k, a.size() - 1)];
  };
  std::vector<float> scores(n);
  for (size_t i = 0; i < n; ++i) {
    std::vector<float> row(n);
    for (size_t j = 0; j < n; ++j) row[j] = std::fabs(v[i] - v[j]);
    const float t = kth(row, n - 2);
    float sum = 0.0f;
    for (size_t j = 0; j < n; ++j) sum += std::max(row[j], t);
    scores[i] = sum;
  }
  const float cut = kth(scores, 3);
  int removed = 0;
  for (size_t i = n; i-- > 0 && removed < 3;) {
    if (scores[i] >= cut) {
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      ++removed;
    }
  }
  return kth(v, 1);
}

TEST(KNeighbour, AgreesWithFullSortsOnRandomSpots) {
  // Narrow ranges make ties; wide 16-bit values make single-precision score
  // sums round. One processor, so the cache is reused at every size.
  std::mt19937 rng(7);
  CProcessState s;
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 4 + static_cast<int>(rng() % 120);
    const std::uint32_t range = trial % 3 == 0 ? 4u : trial % 3 == 1 ? 256u : 65536u;
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = static_cast<float>(rng() % range);
    std::vector<float> work = v;
    ASSERT_EQ(KNeighbourValue(s, work), SortedReference(v)) << "trial " << trial << ", n " << n;
  }
}

TEST(KNeighbour, MethodReadsEveryVisitedPixelWithoutThreshold) {
  // Five pixels in walk order 50, 1, 2, 3, 4 (the small ones below the
  // threshold, yet counted). Scores 236, 56, 53, 52, 53, cut 53: the removal
  // from the end takes 4, 2 and 1, leaving 50, 3; the result is 3.
  CProcessState s;
  measuretest::Init8(s, 9, 9);
  s.m_fSpotSize = 2.0f;
  measuretest::Grey8(s, 4, 4, 50);
  measuretest::Grey8(s, 3, 4, 1);
  measuretest::Grey8(s, 4, 3, 2);
  measuretest::Grey8(s, 4, 5, 3);
  measuretest::Grey8(s, 5, 4, 4);
  SLedPointInfo* spot = measuretest::AddSpot(s, 4, 4);
  EXPECT_EQ(measuretest::Luminance(s, *spot, opt::kKNeighbourOutlierRejection), 3.0);
  const std::vector<float> scores = {236, 56, 53, 52, 53};
  EXPECT_EQ(std::vector<float>(s.m_pScores.begin(), s.m_pScores.begin() + 5), scores);
}

}  // namespace
