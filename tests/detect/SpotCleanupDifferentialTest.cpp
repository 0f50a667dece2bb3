// The isolated-spot removal and its neighbour search against the reference
// copy that walks every window position: on many random and hand-made spot
// sets the distances must agree bit for bit for every window size, and the
// removal must leave the same spots and order lists.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detect/SpotCleanup.h"
#include "imageprocess/SpotSet.h"
#include "support/RandomSpots.h"
#include "support/SpotFixtures.h"
#include "tests/detect/SpotCleanupReference.h"

namespace {

using testsupport::RandomLayout;
using testsupport::RandomSpots;
using testsupport::SSpotLayout;

// Compares bytes, not values: 0.0f and -0.0f count as different, which == on the floats would let
// pass. The size test comes first so that memcmp stays inside both buffers.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

CProcessState MakeState(int cols, int rows, const std::vector<cv::Point2f>& pts) {
  CProcessState s;
  s.m_nCols = cols;
  s.m_nRows = rows;
  testsupport::AddSpots(s, pts);
  return s;
}

// Window half-widths from none to more than the set, and the two the
// removal uses.
void ExpectSameDistances(const std::vector<cv::Point2f>& pts, int cols, int rows, const std::string& what) {
  CProcessState s = MakeState(cols, rows, pts);
  // A set whose orders cannot be built has no windows to compare. ExpectSameRemoval still runs on
  // it and compares the result codes.
  if (FAILED(spotset::BuildSpotOrders(s))) return;
  const std::int32_t n = static_cast<std::int32_t>(pts.size());
  // The reference window runs from i - h to i + h - 1, cut at both ends of the order. So h = 0
  // leaves every distance at the marker, h = 1 sees only the spot before, and from h = n on each
  // spot is measured against the whole set.
  for (std::int32_t h : {0, 1, 2, 3, 7, 2 * rows, 2 * cols, n / 2, n, n + 5}) {
    for (const IndexList* order : {&s.m_arrXOrder, &s.m_arrYOrder}) {
      const std::vector<float> got = detect::NearestInWindow(spotset::SpotPositions(s), *order, h);
      ASSERT_TRUE(SameBits(got, detectref::NearestInWindow(s, *order, h)))
          << what << ", h " << h << (order == &s.m_arrXOrder ? ", x order" : ", y order");
    }
  }
}

void ExpectSameRemoval(const std::vector<cv::Point2f>& pts, int cols, int rows, const std::string& what) {
  // Removal changes the state in place, so each implementation gets its own copy built from the
  // same points.
  CProcessState got = MakeState(cols, rows, pts), want = MakeState(cols, rows, pts);
  ASSERT_EQ(detect::RemoveIsolatedSpots(got), detectref::RemoveIsolatedSpots(want)) << what;
  // Must be fatal: the loop below indexes both lists with one i. Comparing by index also checks
  // that the survivors keep the same sequence.
  ASSERT_EQ(got.m_arrSpots.size(), want.m_arrSpots.size()) << what;
  for (size_t i = 0; i < got.m_arrSpots.size(); ++i) {
    ASSERT_EQ(std::memcmp(&got.m_arrSpots[i]->ptPos, &want.m_arrSpots[i]->ptPos, sizeof(cv::Point2f)), 0)
        << what << ", spot " << i;
  }
  EXPECT_EQ(got.m_arrXOrder, want.m_arrXOrder) << what;
  EXPECT_EQ(got.m_arrYOrder, want.m_arrYOrder) << what;
}

TEST(SpotCleanupDifferential, RandomSpotSetsMatchTheReference) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    // Layout, short-tile choice and points all draw from one generator, so adding or reordering a
    // draw changes the set that a reported seed stands for.
    const SSpotLayout g = RandomLayout(rng);
    // Mostly the drawn tile, sometimes one that makes the windows short.
    const bool bShort = rng() % 3 == 0;
    // The tile size sets the removal's windows: 40 columns cut to 10 shrink the y-order half-width
    // from 80 to 20. The lower bound of 1 keeps a narrow tile from giving 0.
    const int cols = bShort ? std::max(1, g.cols / 4) : g.cols;
    const int rows = bShort ? std::max(1, g.rows / 4) : g.rows;
    const std::vector<cv::Point2f> pts = RandomSpots(g, rng);
    const std::string what = "seed " + std::to_string(seed) + ", " + std::to_string(pts.size()) + " spots";
    ExpectSameDistances(pts, cols, rows, what);
    ExpectSameRemoval(pts, cols, rows, what);
    // A failed ASSERT only leaves the helper it is in, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
}

struct SHandCase {
  const char* name;
  std::vector<cv::Point2f> pts;
  int cols, rows;
};

std::vector<cv::Point2f> Line(int n, float dx, float dy) {
  std::vector<cv::Point2f> v;
  for (int i = 0; i < n; ++i) v.emplace_back(static_cast<float>(i) * dx, static_cast<float>(i) * dy);
  return v;
}

TEST(SpotCleanupDifferential, HandMadeSpotSetsMatchTheReference) {
  // With all spots at one place the reference's threshold is 0, and its strict comparison removes
  // none.
  std::vector<SHandCase> cases = {
      {"all at one place", std::vector<cv::Point2f>(30, cv::Point2f(5, 5)), 5, 6},
      {"one row", Line(40, 10, 0), 40, 1},
      {"one column", Line(40, 0, 10), 1, 40},
      {"a diagonal", Line(40, 10, 10), 40, 40},
      {"zeros of both signs", {{0, 0}, {-0.0f, 0}, {0, -0.0f}, {-0.0f, -0.0f}, {1, 1}, {0, 1}}, 2, 3},
      {"two clusters far apart", {}, 4, 4},
      {"huge and tiny coordinates", {{1e7f, 1e7f}, {1e7f + 1, 1e7f}, {-1e7f, 3}, {1e-7f, 2e-7f}, {0, 0}, {3e-7f, 0}}, 3, 2},
  };
  // Fills the entry at index 5, the two clusters, so the index must follow any change in the
  // list's order. Each cluster is a block of 5 by 4 spots at unit pitch, added alternately.
  for (int i = 0; i < 20; ++i) {
    cases[5].pts.emplace_back(static_cast<float>(i % 5), static_cast<float>(i / 5));
    cases[5].pts.emplace_back(1e5f + static_cast<float>(i % 5), 1e5f + static_cast<float>(i / 5));
  }
  for (const SHandCase& c : cases) {
    ExpectSameDistances(c.pts, c.cols, c.rows, c.name);
    ExpectSameRemoval(c.pts, c.cols, c.rows, c.name);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
