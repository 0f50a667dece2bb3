// The chain building against its reference copy, which scans the candidate
// list entry by entry: on many random and hand-made spot sets both must give
// the same result, the same chains, the same order lists, the same spots at
// bit-identical positions and the same questions to the cancel hook, through
// the driver's cycle of a first and a second call.
#include <cstring>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/Chains.h"
#include "support/CountingCancel.h"
#include "support/RandomSpots.h"
#include "support/SpotFixtures.h"
#include "tests/grid/ChainsReference.h"

namespace {

using testsupport::RandomLayout;
using testsupport::RandomSpots;
using testsupport::SSpotLayout;

struct STile {
  int mode, cols, rows;
  std::uint32_t steps;
};

// Equal bit for bit, so that -0 and 0 or two NaNs are told apart or matched.
bool SamePosition(const cv::Point2f& a, const cv::Point2f& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void ExpectSameState(const CProcessState& got, const CProcessState& want, const std::string& what) {
  ASSERT_EQ(got.m_arrSpots.size(), want.m_arrSpots.size()) << what;
  for (size_t i = 0; i < got.m_arrSpots.size(); ++i) {
    ASSERT_TRUE(SamePosition(got.m_arrSpots[i]->ptPos, want.m_arrSpots[i]->ptPos)) << what << ", spot " << i;
  }
  EXPECT_EQ(got.m_arrXOrder, want.m_arrXOrder) << what;
  EXPECT_EQ(got.m_arrYOrder, want.m_arrYOrder) << what;
  EXPECT_EQ(got.m_arrRowChains, want.m_arrRowChains) << what;
  EXPECT_EQ(got.m_arrColChains, want.m_arrColChains) << what;
}

CProcessState MakeState(const STile& t, const std::vector<cv::Point2f>& pts) {
  CProcessState s;
  s.m_nMode = t.mode;
  s.m_nCols = t.cols;
  s.m_nRows = t.rows;
  s.m_dwSteps = t.steps;
  s.m_arrCells.assign(static_cast<size_t>(t.cols) * static_cast<size_t>(t.rows), nullptr);
  if (t.mode != 0) s.m_arrLowerCells.assign(s.m_arrCells.size(), nullptr);
  testsupport::AddSpots(s, pts);
  return s;
}

// The driver's cycle on both, compared after every call; cancelFrom > 0
// makes both hooks answer "cancelled" from that question on.
void ExpectSameCycle(const STile& t, const std::vector<cv::Point2f>& pts, const std::string& what,
                     int cancelFrom = 0) {
  CProcessState got = MakeState(t, pts), want = MakeState(t, pts);
  testsupport::CCountingCancel hookGot(cancelFrom), hookWant(cancelFrom);
  if (cancelFrom > 0) {
    got.m_pCancel = &hookGot;
    want.m_pCancel = &hookWant;
  }
  const bool bTwo = t.mode != 0;
  for (int cycle = 0; cycle < 2; ++cycle) {
    for (std::int32_t first : {1, 0}) {
      const std::string step = what + ", cycle " + std::to_string(cycle) + ", first " + std::to_string(first);
      const std::int32_t r = grid::BuildChains(got, first, bTwo);
      ASSERT_EQ(r, gridref::BuildChains(want, first, bTwo)) << step;
      ASSERT_EQ(hookGot.m_nAsked, hookWant.m_nAsked) << step;
      ExpectSameState(got, want, step);
      if (r == 0) break;
    }
  }
}

std::string Describe(const SSpotLayout& g, const STile& t, unsigned seed) {
  return "seed " + std::to_string(seed) + ": mode " + std::to_string(t.mode) + ", tile " +
         std::to_string(t.cols) + "x" + std::to_string(t.rows) + ", drawn " +
         std::to_string(g.cols) + "x" + std::to_string(g.rows) + ", steps " + std::to_string(t.steps);
}

// The tile the state declares: mostly the drawn grid, sometimes smaller or
// larger so that the candidate windows cut rows and columns short.
STile RandomTile(const SSpotLayout& g, std::mt19937& rng) {
  auto near = [&](int n) {
    const int k = static_cast<int>(rng() % 4);
    return k == 0 ? std::max(1, n / 3) : k == 1 ? n + 1 + static_cast<int>(rng() % 5) : n;
  };
  const std::uint32_t steps = (rng() % 2) ? 63u : static_cast<std::uint32_t>(rng() % 64);
  return {g.mode, near(g.cols), near(g.rows), steps};
}

TEST(ChainsDifferential, RandomSpotSetsMatchTheReference) {
  for (unsigned seed = 1; seed <= 1500; ++seed) {
    std::mt19937 rng(seed);
    const SSpotLayout g = RandomLayout(rng);
    const STile t = RandomTile(g, rng);
    const std::vector<cv::Point2f> pts = RandomSpots(g, rng);
    ExpectSameCycle(t, pts, Describe(g, t, seed));
    if (HasFatalFailure()) return;
  }
}

TEST(ChainsDifferential, CancellationAtEveryQuestionMatchesTheReference) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    SSpotLayout g = RandomLayout(rng);
    g.strays = 5;
    const STile t{g.mode, g.cols, g.rows, 63};
    const std::vector<cv::Point2f> pts = RandomSpots(g, rng);
    for (int from = 1; from <= 12; ++from) {
      ExpectSameCycle(t, pts, Describe(g, t, seed) + ", cancelled from " + std::to_string(from), from);
      if (HasFatalFailure()) return;
    }
  }
}

struct SHandCase {
  const char* name;
  SSpotLayout layout;
  STile tile;
};

// Layouts that put many candidates on equal coordinates, at the window's
// edge, at the inclusive limits of the tests, or on a single line.
TEST(ChainsDifferential, HandMadeSpotSetsMatchTheReference) {
  auto L = [](int mode, int cols, int rows, float pitch, double degrees, float jitter, float snap) {
    SSpotLayout g;
    g.mode = mode;
    g.cols = cols;
    g.rows = rows;
    g.pitch = pitch;
    g.degrees = degrees;
    g.jitter = jitter;
    g.snap = snap;
    return g;
  };
  std::vector<SHandCase> cases = {
      {"exact grid, integer pitch", L(0, 12, 9, 10, 0, 0, 0), {0, 12, 9, 63}},
      {"snapped to whole pixels, jittered", L(0, 20, 12, 8, 0, 2.5f, 1), {0, 20, 12, 63}},
      {"snapped, tile declared a third as wide", L(0, 30, 10, 10, 0, 1.5f, 1), {0, 10, 10, 63}},
      {"snapped, tile declared a third as deep", L(0, 10, 30, 10, 0, 1.5f, 1), {0, 10, 10, 63}},
      {"coarse snap, rotated", L(0, 24, 16, 9, 2.5, 0, 2), {0, 24, 16, 63}},
      {"one row", L(0, 40, 1, 10, 0, 0.5f, 0), {0, 40, 1, 63}},
      {"one column", L(0, 1, 40, 10, 0, 0.5f, 0), {0, 1, 40, 63}},
      {"one row, two spots", L(1, 30, 1, 20, 0, 0.5f, 0), {1, 30, 1, 63}},
      {"one column, two spots", L(2, 1, 30, 20, 0, 0.5f, 0), {2, 1, 30, 63}},
      {"mode 1 snapped", L(1, 16, 10, 20, 0.5, 1, 1), {1, 16, 10, 63}},
      {"mode 2 rotated", L(2, 16, 10, 20, -1.5, 0.5f, 0), {2, 16, 10, 63}},
      {"column pass first, ends aligned", L(0, 18, 12, 10, 1, 1, 0), {0, 18, 12, 0x20 | 0x02}},
      {"no alignment", L(0, 18, 12, 10, 1, 1, 0), {0, 18, 12, 0x3F & ~0x01}},
  };
  SSpotLayout withAll = L(0, 20, 14, 10, 0, 0, 1);
  withAll.repeats = 30;
  withAll.steps = 40;
  withAll.strays = 25;
  withAll.farStrays = 4;
  withAll.missingRows = 2;
  withAll.missingCols = 2;
  cases.push_back({"repeats, fractional steps, strays, missing lines", withAll, {0, 20, 14, 63}});
  SSpotLayout twoWithAll = withAll;
  twoWithAll.mode = 1;
  cases.push_back({"the same in mode 1", twoWithAll, {1, 20, 14, 63}});
  SSpotLayout allOnOne = L(0, 1, 1, 10, 0, 0, 0);
  allOnOne.repeats = 40;
  cases.push_back({"every spot at one place", allOnOne, {0, 6, 7, 63}});
  SSpotLayout perspective = L(0, 32, 20, 12, 0.8, 0.3f, 0);
  perspective.kx = 0.2;
  perspective.ky = 0.1;
  cases.push_back({"perspective", perspective, {0, 32, 20, 63}});
  // Rows that climb across many others, so that the window's last entry is
  // counted out over several blocks of the candidate list.
  SSpotLayout tilted = L(0, 150, 30, 10, 6.0, 0.5f, 0);
  tilted.strays = 40;
  tilted.missingRows = 1;
  cases.push_back({"long tilted rows", tilted, {0, 150, 30, 63}});
  SSpotLayout tiltedCols = L(0, 30, 150, 10, 84.0, 0.5f, 0);
  tiltedCols.missingCols = 1;
  cases.push_back({"long tilted columns", tiltedCols, {0, 30, 150, 63}});

  for (const SHandCase& c : cases) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
      std::mt19937 rng(seed);
      ExpectSameCycle(c.tile, RandomSpots(c.layout, rng), std::string(c.name) + ", seed " + std::to_string(seed));
      if (HasFatalFailure()) return;
    }
  }
}

// A seed, seven spots right of it that cannot follow toward the front, and
// the spot that would follow right after them in y order, one place beyond
// the window of a 2 x 2 tile (4 x 2 entries less the seed); a far spot
// widens the row pitch so that only the window keeps it out. With tie, a
// second spot at the same x stands at the window's last place and must win.
std::vector<cv::Point2f> WindowEdge(bool tie, bool transpose) {
  std::vector<cv::Point2f> pts = {{100, 0}};
  for (int i = 1; i <= 7; ++i) pts.emplace_back(100.0f + static_cast<float>(i), 0.1f * static_cast<float>(i));
  if (tie) pts[7] = {0, 0.7f};
  pts.emplace_back(0, 0.8f);
  pts.emplace_back(50, 100);
  if (transpose) {
    for (cv::Point2f& p : pts) std::swap(p.x, p.y);
  }
  return pts;
}

TEST(ChainsDifferential, CandidatesAtTheWindowsEdgeMatchTheReference) {
  for (bool tie : {false, true}) {
    for (bool transpose : {false, true}) {
      const std::string what = std::string(tie ? "tie" : "one beyond") + (transpose ? ", columns" : ", rows");
      // The column pass runs first when the points are transposed, so that
      // its seeds see the same candidate lists.
      const STile t{0, 2, 2, transpose ? 0x20u : 63u};
      ExpectSameCycle(t, WindowEdge(tie, transpose), what);
      CProcessState s = MakeState(t, WindowEdge(tie, transpose));
      grid::BuildChains(s, 0, false);
      const auto& chains = transpose ? s.m_arrColChains : s.m_arrRowChains;
      // Only the tie makes a chain of two, the seed and the spot inside.
      const bool bPair = !chains.empty() && chains[0] == IndexList{7, 0};
      EXPECT_EQ(bPair, tie) << what;
    }
  }
}

}  // namespace
