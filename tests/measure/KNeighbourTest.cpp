#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <limits>
#include <random>

#include "imageprocess/Select.h"

#include "measure/MeasureFixture.h"

namespace {

using measure::KNeighbourValue;

// The routine as it was before the scores were summed side by side: one
// row at a time, each sum a single chain. Kept as the reference the faster
// routine must match bit for bit.
namespace reference {

float KthLargestOfCopy(const float* a, std::int32_t n, std::int32_t k, std::vector<float>& scratch) {
  scratch.assign(a, a + n);
  return SelectKthLargest(scratch.data(), 0, n - 1, k);
}

float NearestOtherDistance(const float* row, std::int32_t n, std::int32_t self) {
  float t = std::numeric_limits<float>::infinity();
  for (std::int32_t j = 0; j < n; ++j) {
    if (j != self && row[j] < t) t = row[j];
  }
  return t;
}

// The value, with the scores left in *pScores.
double KNeighbourValue(std::vector<float>& v, std::vector<float>* pScores) {
  const std::int32_t n = static_cast<std::int32_t>(v.size());
  std::vector<float> scratch;
  if (n == 0) return 0.0;
  if (n == 1) return v[0];
  if (n < 4) return KthLargestOfCopy(v.data(), n, 1, scratch);
  std::vector<std::vector<float>> rows(n, std::vector<float>(n));
  std::vector<float>& scores = *pScores;
  scores.assign(n, 0.0f);
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) rows[i][j] = std::fabs(v[i] - v[j]);
  }
  for (std::int32_t i = 0; i < n; ++i) {
    const float* row = rows[i].data();
    const float t = NearestOtherDistance(row, n, i);
    float fScore = 0.0f;
    for (std::int32_t j = 0; j < n; ++j) fScore += std::max(row[j], t);
    scores[i] = fScore;
  }
  const float fCut = KthLargestOfCopy(scores.data(), n, 3, scratch);
  std::int32_t nRemoved = 0;
  for (std::int32_t i = n - 1; i >= 0 && nRemoved < 3; --i) {
    if (scores[i] >= fCut) {
      v.erase(v.begin() + i);
      ++nRemoved;
    }
  }
  return KthLargestOfCopy(v.data(), n - 3, 1, scratch);
}

}  // namespace reference

// Spot-like values: a bright centre falling off along the walk, noise on
// top, sometimes a few hot pixels; or flat noise in a range.
std::vector<float> RandomSpot(std::mt19937& rng, int n, int kind) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    switch (kind) {
      case 0: v[i] = static_cast<float>(rng() % 4u); break;
      case 1: v[i] = static_cast<float>(rng() % 256u); break;
      case 2: v[i] = static_cast<float>(rng() % 65536u); break;
      default: {
        const double fall = 60000.0 / (1.0 + 0.05 * i);
        v[i] = static_cast<float>(std::floor(fall) + rng() % 64u);
        if (rng() % 50u == 0) v[i] = 65535.0f;
      }
    }
  }
  return v;
}

bool SameBits(const float* a, const float* b, size_t n) {
  return std::memcmp(a, b, n * sizeof(float)) == 0;
}

TEST(KNeighbour, MatchesTheSingleChainRoutineBitForBit) {
  // Every size to 80 meets each split into blocks of 16 and 4 lanes and the
  // single rows after them; then larger spots, shrinking and growing, so
  // the cache is reused at other sizes.
  std::vector<int> sizes;
  for (int n = 0; n <= 80; ++n) sizes.push_back(n);
  for (int n : {1500, 257, 1023, 300, 1024, 999, 64}) sizes.push_back(n);
  std::mt19937 rng(23);
  CProcessState s;
  for (int n : sizes) {
    for (int kind = 0; kind < 4; ++kind) {
      const std::vector<float> v = RandomSpot(rng, n, kind);
      std::vector<float> got = v, want = v, wantScores;
      const double dWant = reference::KNeighbourValue(want, &wantScores);
      const double dGot = KNeighbourValue(s, got);
      ASSERT_TRUE(SameBits(reinterpret_cast<const float*>(&dGot),
                           reinterpret_cast<const float*>(&dWant), 2))
          << "n " << n << ", kind " << kind << ": " << dGot << " vs " << dWant;
      ASSERT_EQ(got, want) << "n " << n << ", kind " << kind;
      if (n >= 4) {
        ASSERT_TRUE(SameBits(s.m_pScores.data(), wantScores.data(), static_cast<size_t>(n)))
            << "n " << n << ", kind " << kind;
      }
    }
  }
}

TEST(KNeighbour, RejectsTheThreeMostIsolatedValues) {
  struct {
    std::vector<float> values;
    std::vector<float> scores;
    std::vector<float> remaining;
    double dExpect;
  } cases[] = {
      {{10, 10, 10, 10, 10, 50}, {40, 40, 40, 40, 40, 240}, {10, 10, 10}, 10.0},
      {{80, 80, 10, 12, 11, 13}, {274, 274, 147, 141, 143, 141}, {80, 12, 13}, 13.0},
      // Four values: t = 2, 2, 4, 2; the cut is the smallest score, 12, and
      // three go from the end, leaving the first value.
      {{5, 1, 9, 3}, {12, 16, 22, 12}, {5}, 5.0},
  };
  for (auto& c : cases) {
    CProcessState s;
    std::vector<float> v = c.values;
    const double d = KNeighbourValue(s, v);
    EXPECT_EQ(d, c.dExpect);
    EXPECT_EQ(v, c.remaining);
    EXPECT_EQ(std::vector<float>(s.m_pScores.begin(), s.m_pScores.begin() + c.scores.size()),
              c.scores);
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

// Position k = size names the smallest value, as in the selection.
float KthBySort(std::vector<float> a, size_t k) {
  std::sort(a.begin(), a.end(), std::greater<float>());
  return a[std::min(k, a.size() - 1)];
}

// The scores written out with full sorts, summed in Sum and stored as floats.
template <class Sum>
std::vector<float> SortedScores(const std::vector<float>& v) {
  const size_t n = v.size();
  std::vector<float> scores(n);
  for (size_t i = 0; i < n; ++i) {
    std::vector<float> row(n);
    for (size_t j = 0; j < n; ++j) row[j] = std::fabs(v[i] - v[j]);
    const float t = KthBySort(row, n - 2);
    Sum sum = 0;
    for (size_t j = 0; j < n; ++j) sum += std::max(row[j], t);
    scores[i] = static_cast<float>(sum);
  }
  return scores;
}

// The reduction written out with full sorts.
double SortedReference(std::vector<float> v) {
  const size_t n = v.size();
  const std::vector<float> scores = SortedScores<float>(v);
  const float cut = KthBySort(scores, 3);
  int removed = 0;
  for (size_t i = n; i-- > 0 && removed < 3;) {
    if (scores[i] >= cut) {
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      ++removed;
    }
  }
  return KthBySort(v, 1);
}

TEST(KNeighbour, AgreesWithFullSortsOnRandomSpots) {
  // Narrow ranges make ties and zero distances; wide 16-bit values spread
  // them. One processor, so the cache is reused at every size.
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

TEST(KNeighbour, ScoresSumInSinglePrecision) {
  // A large 16-bit spot: the score sums pass 2^24, where a float sum rounds
  // at every step and a double sum would not.
  std::mt19937 rng(11);
  std::vector<float> v(1000);
  for (float& x : v) x = static_cast<float>(rng() % 65536u);
  const std::vector<float> fScores = SortedScores<float>(v);
  ASSERT_NE(fScores, SortedScores<double>(v)) << "the case must show the precision";
  CProcessState s;
  std::vector<float> work = v;
  EXPECT_EQ(KNeighbourValue(s, work), SortedReference(v));
  EXPECT_EQ(std::vector<float>(s.m_pScores.begin(), s.m_pScores.begin() + 1000), fScores);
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
