/*
 * Checks the selection of the value at position k in descending order, counted from 0, against
 * fixed answers and full sorts. Three forms take part: one that works in place between two
 * inclusive indices, one that takes a count and leaves its input alone, and a scan. The copying
 * form shares the fixed answers with the in-place one and then serves as the reference for the
 * scan. Random inputs come from fixed seeds, so a failure repeats.
 */
#include "imageprocess/Select.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct SSelectCase {
  const char* name;
  std::vector<std::int32_t> values;
  // May equal the number of values, one past the last position, and then the smallest value is
  // expected: {7, -3, 12, 5} with k = 4 gives -3.
  std::int32_t k;
  std::int32_t expected;
};

// Holds each of 0..n-1 once, so position k must give n - 1 - k whatever the seed: 100 values at
// position 50 give 49.
std::vector<std::int32_t> Shuffled(std::int32_t n, unsigned seed) {
  std::vector<std::int32_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  std::shuffle(v.begin(), v.end(), std::mt19937(seed));
  return v;
}

TEST(SelectKthLargest, KnownPositions) {
  const std::vector<SSelectCase> cases = {
      {"one value", {42}, 0, 42},
      {"one value, position n", {42}, 1, 42},
      {"smaller middle of two", {4, 8}, 1, 4},
      {"median of three", {3, 9, 5}, 1, 5},
      {"largest is last", {1, 2, 3, 4, 5, 99}, 0, 99},
      {"position n is the smallest", {7, -3, 12, 5}, 4, -3},
      {"100 shuffled, position 50", Shuffled(100, 7), 50, 49},
      {"1000 shuffled, position 500", Shuffled(1000, 11), 500, 499},
      {"1000 shuffled, position 1", Shuffled(1000, 13), 1, 998},
      {"all equal, long", std::vector<std::int32_t>(300, 17), 123, 17},
      {"all equal, short", std::vector<std::int32_t>(12, -5), 6, -5},
  };
  for (const SSelectCase& c : cases) {
    std::vector<std::int32_t> v = c.values;
    std::int32_t n = static_cast<std::int32_t>(v.size());
    EXPECT_EQ(SelectKthLargest(v.data(), 0, n - 1, c.k), c.expected) << c.name;
    // The in-place form may reorder its range but must not lose or duplicate a value.
    EXPECT_TRUE(std::is_permutation(v.begin(), v.end(), c.values.begin())) << c.name;
    EXPECT_EQ(SelectKthLargest(c.values.data(), n, c.k), c.expected) << c.name << " (copy)";
  }
}

// Every position of many random ranges, sizes around the insertion-sort and
// ninther limits, with and without many equal values, against a full sort.
template <typename T>
void CheckAgainstSort(unsigned seed) {
  std::mt19937 rng(seed);
  for (std::int32_t n : {1, 2, 19, 20, 21, 40, 41, 42, 97, 500}) {
    for (int spread : {3, 1000000}) {
      std::uniform_int_distribution<int> dist(-spread, spread);
      std::vector<T> values(static_cast<size_t>(n));
      // A spread of 3 leaves at most seven distinct values, so long ranges are full of ties; the
      // wide spread is divided by 7 to give floats fractional parts.
      for (T& x : values) x = static_cast<T>(dist(rng)) / static_cast<T>(spread > 3 ? 7 : 1);
      std::vector<T> sorted = values;
      std::sort(sorted.begin(), sorted.end(), std::greater<T>());
      for (std::int32_t k = 0; k <= n; ++k) {
        std::vector<T> work = values;
        T expected = sorted[static_cast<size_t>(std::min(k, n - 1))];
        ASSERT_EQ(SelectKthLargest(work.data(), 0, n - 1, k), expected)
            << "n=" << n << " spread=" << spread << " k=" << k;
      }
    }
  }
}

TEST(SelectKthLargest, MatchesFullSortForIntegers) { CheckAgainstSort<std::int32_t>(1); }
TEST(SelectKthLargest, MatchesFullSortForFloats) { CheckAgainstSort<float>(2); }

TEST(SelectKthLargest, WorksOnlyInsideTheRange) {
  std::vector<std::int32_t> v = Shuffled(60, 3);
  // These two exceed everything in the range; if they were counted in, position 10 would hold 51
  // instead of 49.
  v.insert(v.begin(), {1000, 2000});
  v.push_back(-1000);
  std::vector<std::int32_t> before = v;
  // Range 2..61 holds 0..59; position 10 of descending order is 49.
  EXPECT_EQ(SelectKthLargest(v.data(), 2, 61, 10), 49);
  EXPECT_EQ(v[0], 1000);
  EXPECT_EQ(v[1], 2000);
  EXPECT_EQ(v[62], -1000);
  EXPECT_TRUE(std::is_permutation(v.begin(), v.end(), before.begin()));
}

TEST(SelectKthLargest, CopyingFormLeavesTheCallersValues) {
  std::vector<float> f = {5.5f, -1.0f, 3.25f, 9.0f, 0.0f, 7.0f, 2.0f, 8.5f, 4.0f,
                          6.0f, 1.5f, 3.0f, 2.5f, 9.5f, 0.5f, 7.5f, 6.5f, 8.0f,
                          4.5f, 5.0f, 1.0f, 10.0f, -2.0f, 11.0f, 3.5f};
  const std::vector<float> before = f;
  EXPECT_EQ(SelectKthLargest(static_cast<const float*>(f.data()), 25, 12), 4.5f);
  EXPECT_EQ(f, before);

  std::vector<std::int32_t> v = Shuffled(100, 5);
  const std::vector<std::int32_t> vBefore = v;
  EXPECT_EQ(SelectKthLargest(static_cast<const std::int32_t*>(v.data()), 100, 50), 49);
  EXPECT_EQ(v, vBefore);
}

// The scan against the copying selection: every k from -1 to n + 1 (the
// small ones scanned, the others selected), ranges short and long, with
// many equal values, rising, falling and shuffled, and infinities.
TEST(SelectKthLargest, ScanGivesTheCopyingFormsValue) {
  std::mt19937 rng(31);
  int nScanned = 0;
  for (std::int32_t n : {0, 1, 2, 3, 4, 5, 6, 9, 20, 21, 64, 257}) {
    for (int kind = 0; kind < 5; ++kind) {
      std::uniform_int_distribution<int> dist(0, kind == 0 ? 3 : 65535);
      std::vector<float> v(static_cast<size_t>(n));
      for (float& x : v) x = static_cast<float>(dist(rng)) * (kind == 1 ? 0.37f : 1.0f);
      if (kind == 2) std::sort(v.begin(), v.end());
      if (kind == 3) std::sort(v.begin(), v.end(), std::greater<float>());
      if (kind == 4 && n > 2) {
        v[static_cast<size_t>(n / 2)] = std::numeric_limits<float>::infinity();
      }
      const std::vector<float> before = v;
      for (std::int32_t k = -1; k <= n + 1; ++k) {
        const float want = SelectKthLargest(v.data(), n, k);
        // For n = 0 and for k outside 0..n no value is fixed here, only that both forms agree.
        EXPECT_EQ(SelectKthLargestByScan(v.data(), n, k), want)
            << "n=" << n << " kind=" << kind << " k=" << k;
        // Counts the calls with k up to 3: 3 for n = 0, 4 for n = 1 and 5 for each of the ten
        // longer sizes, 57 per kind and 285 in all.
        nScanned += k <= 3 ? 1 : 0;
      }
      EXPECT_EQ(v, before);
    }
  }
  EXPECT_GT(nScanned, 200);
}

}  // namespace
