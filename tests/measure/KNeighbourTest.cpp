#include <gtest/gtest.h>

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
