// Row and column chains: complete grids in both variants, left-over spots and
// their removal, the chain limit, the inclusive tests, ties, the end
// alignments and the pass order, small spot sets and cancellation.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/Chains.h"
#include "tests/grid/ChainFixtures.h"

namespace {

using gridtest::Line;
using gridtest::SGridState;
using gridtest::SLabel;
using gridtest::SLayout;

// --- Complete grids -------------------------------------------------------

struct SGridCase {
  const char* name;
  int mode, cols, rows;
  SLayout layout;
};
void PrintTo(const SGridCase& c, std::ostream* os) { *os << c.name; }

class CompleteGrid : public ::testing::TestWithParam<SGridCase> {};

// Every spot line becomes one chain, in order, nothing is left over.
TEST_P(CompleteGrid, GivesOneChainPerLineInOrder) {
  const SGridCase& t = GetParam();
  SGridState g(t.mode, t.cols, t.rows);
  if (t.mode == 0) {
    gridtest::AddOneSpotGrid(g, t.layout);
  } else {
    gridtest::AddTwoSpotGrid(g, t.layout, t.mode);
  }
  const int lines = t.mode == 0 ? 1 : 2;
  const size_t nSpots = g.s.m_arrSpots.size();

  EXPECT_EQ(grid::BuildChains(g.s, 1, t.mode != 0), 0);
  EXPECT_EQ(g.s.m_arrSpots.size(), nSpots);
  ASSERT_EQ(g.s.m_arrRowChains.size(), static_cast<size_t>(lines * t.rows));
  ASSERT_EQ(g.s.m_arrColChains.size(), static_cast<size_t>(lines * t.cols));
  // A spot row of a two-spot grid holds one spot of every cell; its spot
  // columns are every other one, starting left or right by the mode.
  for (int r = 0; r < lines * t.rows; ++r) {
    std::vector<SLabel> want;
    for (int c = 0; c < lines * t.cols; ++c) {
      if (t.mode == 0 || (c + r + (t.mode == 2 ? 1 : 0)) % 2 == 0) want.push_back({c, r});
    }
    EXPECT_EQ(g.Labels(g.s.m_arrRowChains[r]), want) << "row chain " << r;
  }
  for (int c = 0; c < lines * t.cols; ++c) {
    std::vector<SLabel> want;
    for (int r = 0; r < lines * t.rows; ++r) {
      if (t.mode == 0 || (c + r + (t.mode == 2 ? 1 : 0)) % 2 == 0) want.push_back({c, r});
    }
    EXPECT_EQ(g.Labels(g.s.m_arrColChains[c]), want) << "column chain " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, CompleteGrid,
    ::testing::Values(SGridCase{"Mode0_10x10", 0, 10, 10, {}},
                      SGridCase{"Mode0_13x7_Rotated", 0, 13, 7, {12.0f, 2.5, 0.0f}},
                      SGridCase{"Mode0_24x16_Jitter", 0, 24, 16, {9.0f, -1.0, 1.5f}},
                      SGridCase{"Mode0_1x8", 0, 1, 8, {10.0f, 0.0, 1.0f}},
                      SGridCase{"Mode0_8x1", 0, 8, 1, {10.0f, 0.0, 1.0f}},
                      SGridCase{"Mode1_6x5", 1, 6, 5, {20.0f, 0.0, 0.0f}},
                      SGridCase{"Mode2_6x5_Rotated", 2, 6, 5, {20.0f, 1.0, 0.5f}},
                      SGridCase{"Mode1_1x6", 1, 1, 6, {20.0f, 0.0, 1.0f}},
                      SGridCase{"Mode2_7x1", 2, 7, 1, {20.0f, 0.0, 1.0f}},
                      // Two lines of two-spot cells: their spread is one and
                      // a half pitches, the other direction gives the pitch.
                      SGridCase{"Mode1_2x8", 1, 2, 8, {20.0f, 0.0, 0.0f}},
                      SGridCase{"Mode2_9x2_Rotated", 2, 9, 2, {20.0f, 1.0, 0.5f}},
                      SGridCase{"Mode1_10x2_Jitter", 1, 10, 2, {20.0f, -0.5, 1.0f}},
                      SGridCase{"Mode0_2x9", 0, 2, 9, {10.0f, 1.0, 0.5f}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Left-over spots ------------------------------------------------------

// A 10 x 10 grid whose rows 4 and 5 lie 12 apart instead of 10, with one
// stray in that gap, more than half the estimated row pitch (92 / 9) from
// both rows: it forms a one-spot row chain, shorter than 7.
SGridState GridWithStray(int cols = 10, int rows = 10) {
  SGridState g(0, cols, rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) g.Add(10.0f * c, 10.0f * r + (r >= 5 ? 2.0f : 0.0f), {c, r});
  }
  g.Add(40.0f, 46.0f);
  return g;
}

TEST(LeftOverSpots, FirstCallDeletesThemAndTheSecondFindsNone) {
  SGridState g = GridWithStray();
  EXPECT_EQ(grid::BuildChains(g.s, 1, false), 1);
  ASSERT_EQ(g.s.m_arrSpots.size(), 100u);
  for (const auto& p : g.s.m_arrSpots) EXPECT_NE(p->ptPos, cv::Point2f(40.0f, 46.0f));

  EXPECT_EQ(grid::BuildChains(g.s, 0, false), 0);
  EXPECT_EQ(g.s.m_arrRowChains.size(), 10u);
  EXPECT_EQ(g.s.m_arrColChains.size(), 10u);
  for (const IndexList& chain : g.s.m_arrRowChains) EXPECT_EQ(chain.size(), 10u);
  for (const IndexList& chain : g.s.m_arrColChains) EXPECT_EQ(chain.size(), 10u);
}

TEST(LeftOverSpots, FirstZeroDeletesNothingAndStillAnswersOne) {
  SGridState g = GridWithStray();
  EXPECT_EQ(grid::BuildChains(g.s, 0, false), 1);
  EXPECT_EQ(g.s.m_arrSpots.size(), 101u);
  // The stray is in no accepted row chain.
  for (const IndexList& chain : g.s.m_arrRowChains) {
    EXPECT_EQ(std::count(chain.begin(), chain.end(), 100), 0);
  }
}

// The chain limit: a tile of 10 rows photographed with 12 rows of spots
// keeps the 10 topmost row chains and deletes the rest, however long.
TEST(LeftOverSpots, RowChainsPastTheLimitAreRejected) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    const int lines = mode == 0 ? 1 : 2;
    SGridState g(mode, 6, 10);
    for (int r = 0; r < lines * 12; ++r) {
      for (int c = 0; c < 6; ++c) g.Add(20.0f * c + (r % lines) * 10.0f, 10.0f * r, {c, r});
    }
    EXPECT_EQ(grid::BuildChains(g.s, 1, mode != 0), 1);
    ASSERT_EQ(g.s.m_arrSpots.size(), static_cast<size_t>(6 * lines * 10));
    for (const auto& p : g.s.m_arrSpots) EXPECT_LT(p->ptPos.y, 10.0f * lines * 10);
    ASSERT_EQ(g.s.m_arrRowChains.size(), static_cast<size_t>(lines * 10));
    for (const IndexList& chain : g.s.m_arrRowChains) EXPECT_EQ(chain.size(), 6u);
  }
}

// When the removal leaves fewer than five spots the second call will not
// rebuild the chains, so none may remain that name the old numbers.
TEST(LeftOverSpots, RemovalDownToFourSpotsEmptiesTheChains) {
  SGridState g(0, 2, 2);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 2; ++c) g.Add(10.0f * c, 10.0f * r, {c, r});
  }
  EXPECT_EQ(grid::BuildChains(g.s, 1, false), 1);
  EXPECT_EQ(g.s.m_arrSpots.size(), 4u);
  EXPECT_TRUE(g.s.m_arrRowChains.empty());
  EXPECT_TRUE(g.s.m_arrColChains.empty());
  EXPECT_EQ(grid::BuildChains(g.s, 0, false), 0);
}

// Four spots or fewer: nothing is touched, the previous chains stay.
TEST(SmallSpotSets, FourSpotsLeaveEverything) {
  SGridState g(0, 2, 2);
  for (int i = 0; i < 4; ++i) g.Add(10.0f * (i % 2), 10.0f * (i / 2));
  g.s.m_arrRowChains = {{0, 1}, {2, 3}};
  g.s.m_arrXOrder = {3, 2, 1, 0};
  EXPECT_EQ(grid::BuildChains(g.s, 1, false), 0);
  EXPECT_EQ(g.s.m_arrRowChains, (std::vector<IndexList>{{0, 1}, {2, 3}}));
  EXPECT_TRUE(g.s.m_arrColChains.empty());
  EXPECT_EQ(g.s.m_arrXOrder, (IndexList{3, 2, 1, 0}));
}

// --- Minimum length and candidate window ----------------------------------

// Two complete rows and a short third one: the short row is kept exactly
// when it reaches the least row length (0.67 x columns rounded half away
// from zero, or columns - 32 when larger).
TEST(MinimumLength, ShortRowKeptFromTheLeastLengthOn) {
  struct SCase {
    int cols, shortRow;
    std::int32_t result;
  };
  for (const SCase& t : {SCase{10, 7, 0}, SCase{10, 6, 1}, SCase{96, 64, 0}, SCase{96, 63, 1},
                         SCase{100, 68, 0}, SCase{100, 67, 1}}) {
    SCOPED_TRACE(testing::Message() << t.cols << " columns, " << t.shortRow);
    SGridState g(0, t.cols, 3);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < (r == 2 ? t.shortRow : t.cols); ++c) g.Add(10.0f * c, 10.0f * r);
    }
    EXPECT_EQ(grid::BuildChains(g.s, 0, false), t.result);
    EXPECT_EQ(g.s.m_arrRowChains.size(), t.result == 0 ? 3u : 2u);
  }
}

// The search looks at the first 4 x columns candidates less the chain's
// length (here 8 - 1): the seed's neighbour is found behind six candidates
// that do not qualify, not behind seven.
TEST(CandidateWindow, ReachesOnlyTheFirstEntriesOfTheList) {
  for (int fillers : {6, 7}) {
    SCOPED_TRACE(fillers);
    SGridState g(0, 2, 2);
    const std::int32_t seed = g.Add(0.0f, 0.0f);
    for (int i = 0; i < fillers; ++i) g.Add(1.0f, 0.5f + 0.5f * i);
    const std::int32_t target = g.Add(10.0f, 4.0f);
    g.Add(0.0f, 10.0f);
    g.Add(10.0f, 10.0f);
    grid::BuildChains(g.s, 0, false);
    ASSERT_FALSE(g.s.m_arrRowChains.empty());
    const IndexList want = fillers == 6 ? IndexList{seed, target} : IndexList{seed};
    EXPECT_EQ(g.s.m_arrRowChains[0], want);
  }
}

// The window counts live entries only and takes off the whole chain,
// including the spots grown to the left. Tile 3 x 2 at pitch 10: seed S at
// (10, 0), optionally a left neighbour L at (0, 0.1), then fillers at x 11
// that suit no end, then the target T at (20, 2.4). Growing right, the window
// is 4 (or 6) x 3 less the chain's length, and T is entry fillers + 1.
TEST(CandidateWindow, CountsLiveEntriesLessTheWholeChain) {
  struct SCase {
    bool twoSpot, left;
    int fillers;
    bool joins;
  };
  for (const SCase& t : {SCase{false, true, 9, true}, SCase{false, true, 10, false},
                         SCase{true, true, 15, true}, SCase{true, true, 16, false},
                         SCase{true, false, 16, true}, SCase{true, false, 17, false}}) {
    SCOPED_TRACE(testing::Message() << t.twoSpot << " " << t.left << " " << t.fillers);
    SGridState g(t.twoSpot ? 1 : 0, 3, 2);
    const std::int32_t seed = g.Add(10.0f, 0.0f);
    const std::int32_t left = t.left ? g.Add(0.0f, 0.1f) : -1;
    for (int i = 0; i < t.fillers; ++i) g.Add(11.0f, 0.2f + 0.1f * i);
    const std::int32_t target = g.Add(20.0f, 2.4f);
    for (int c = 0; c < 3; ++c) g.Add(10.0f * c, 10.0f);
    grid::BuildChains(g.s, 0, t.twoSpot);

    IndexList want = t.left ? IndexList{left, seed} : IndexList{seed};
    if (t.joins) want.push_back(target);
    const std::vector<IndexList>& chains = g.s.m_arrRowChains;
    auto it = std::find_if(chains.begin(), chains.end(), [&](const IndexList& c) {
      return std::count(c.begin(), c.end(), seed) != 0;
    });
    // A lone seed is shorter than the least length (2) and is rejected.
    if (want.size() < 2) {
      EXPECT_TRUE(it == chains.end());
    } else {
      ASSERT_TRUE(it != chains.end());
      EXPECT_EQ(*it, want);
    }
  }
}

// --- Pitch ------------------------------------------------------------------

// The pitch is held in single precision: a spread of 70 over 3 gives
// 23.333334, whose 0.3 is just above 7, so a probe 7 to the side misses; a
// spread of 31 gives 10.333333, whose 0.3 is 3.1f exactly, so a probe at
// 3.1f qualifies. A pitch kept in double decides both the other way. Tile
// 4 x 2 (or 2 x 4 for columns): seed at 0, probe, the line's last spot at
// the spread; the other line 10 across.
TEST(Pitch, IsRoundedToSinglePrecision) {
  struct SCase {
    float spread, probe;
    bool joins;
  };
  for (bool transposed : {false, true}) {
    for (const SCase& t : {SCase{70.0f, 7.0f, false}, SCase{31.0f, 3.1f, true}}) {
      SCOPED_TRACE(testing::Message() << transposed << " " << t.spread);
      SGridState g(0, transposed ? 2 : 4, transposed ? 4 : 2);
      auto add = [&, transposed = transposed](float along, float across) {
        return transposed ? g.Add(across, along) : g.Add(along, across);
      };
      const std::int32_t seed = add(0.0f, 0.0f);
      const std::int32_t probe = add(t.probe, 0.0f);
      add(t.spread, 0.0f);
      add(0.0f, 10.0f);
      add(t.spread, 10.0f);
      grid::BuildChains(g.s, 0, false);
      const std::vector<IndexList>& chains = transposed ? g.s.m_arrColChains : g.s.m_arrRowChains;
      ASSERT_FALSE(chains.empty());
      ASSERT_GE(chains[0].size(), 2u);
      EXPECT_EQ(chains[0][0], seed);
      EXPECT_EQ(chains[0][1] == probe, t.joins);
    }
  }
}

// --- Inclusive tests --------------------------------------------------------

// A tile of 5 x 2 LEDs at pitch 10 (both pitches 10). The seed of the top
// row sits at its left (or right) end and is spot 0, first in the y order
// (ten spots sort by insertion, equal keys keeping their order); its
// neighbour is replaced by a probe at (along, across) from it, each nudged
// by one float step toward the seed or away from the row when asked. The
// transposed cases run the same on columns.
struct SProbeCase {
  const char* name;
  bool twoSpot;
  float along, across;
  bool nudgeAlong, nudgeAcross;
  bool joins;
};
void PrintTo(const SProbeCase& c, std::ostream* os) { *os << c.name; }

class InclusiveTests
    : public ::testing::TestWithParam<std::tuple<SProbeCase, bool, bool>> {};

TEST_P(InclusiveTests, ProbeJoinsTheSeedsChainExactlyAtTheLimits) {
  const auto& [t, transposed, fromRight] = GetParam();
  SGridState g(t.twoSpot ? 1 : 0, transposed ? 2 : 5, transposed ? 5 : 2);
  // clang 14 cannot capture a structured binding; the lambda takes a copy.
  auto add = [&g, bTransposed = transposed](float along, float across) {
    return bTransposed ? g.Add(across, along) : g.Add(along, across);
  };
  const float base = fromRight ? 40.0f : 0.0f, sign = fromRight ? -1.0f : 1.0f;
  add(base, 0.0f);
  float along = base + sign * t.along, across = t.across;
  if (t.nudgeAlong) along = std::nextafter(along, base);
  if (t.nudgeAcross) across = std::nextafter(across, 100.0f);
  const std::int32_t probe = add(along, across);
  for (int i = 2; i < 5; ++i) add(base + sign * 10.0f * i, 0.0f);
  for (int i = 0; i < 5; ++i) add(10.0f * i, 10.0f);

  grid::BuildChains(g.s, 0, t.twoSpot);
  const std::vector<IndexList>& chains = transposed ? g.s.m_arrColChains : g.s.m_arrRowChains;
  ASSERT_FALSE(chains.empty());
  IndexList first = chains[0];
  if (fromRight) std::reverse(first.begin(), first.end());
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(first[1] == probe, t.joins);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, InclusiveTests,
    ::testing::Combine(
        ::testing::Values(SProbeCase{"OneSpot_StepExactly03", false, 3.0f, 0.0f, false, false, true},
                          SProbeCase{"OneSpot_StepJustShort", false, 3.0f, 0.0f, true, false, false},
                          SProbeCase{"OneSpot_OffsetExactly05", false, 10.0f, 5.0f, false, false, true},
                          SProbeCase{"OneSpot_OffsetJustOver", false, 10.0f, 5.0f, false, true, false},
                          SProbeCase{"TwoSpot_StepExactly075", true, 7.5f, 0.0f, false, false, true},
                          SProbeCase{"TwoSpot_StepJustShort", true, 7.5f, 0.0f, true, false, false},
                          SProbeCase{"TwoSpot_OffsetExactly025", true, 10.0f, 2.5f, false, false, true},
                          SProbeCase{"TwoSpot_OffsetJustOver", true, 10.0f, 2.5f, false, true, false},
                          SProbeCase{"TwoSpot_SlopeExactly4", true, 9.0f, 2.25f, false, false, true},
                          SProbeCase{"TwoSpot_SlopeJustSteeper", true, 9.0f, 2.25f, true, false, false}),
        ::testing::Bool(), ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_Columns" : "_Rows") +
             (std::get<2>(info.param) ? "_FromRight" : "_FromLeft");
    });

// --- Ties -------------------------------------------------------------------

// Two candidates at the same x, 20: the one earlier in the y order (higher
// in the image) joins, although the other is nearer across. The seed, the
// topmost spot, sits at the left end (growing right, smallest x wins) or at
// the right end (growing left, largest x wins). Transposed for columns.
class EqualCoordinateTie : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(EqualCoordinateTie, EarlierCandidateWins) {
  const auto& [seedRight, transposed] = GetParam();
  SGridState g(0, transposed ? 1 : 5, transposed ? 5 : 1);
  // clang 14 cannot capture a structured binding; the lambda takes a copy.
  auto add = [&g, bTransposed = transposed](float along, float across) {
    return bTransposed ? g.Add(across, along) : g.Add(along, across);
  };
  for (int i = 0; i < 5; ++i) {
    if (i == 2) continue;
    const bool seed = (i == 4) == seedRight;
    add(10.0f * i, seed ? -4.0f : 0.0f);
  }
  const std::int32_t upper = add(20.0f, -3.0f);
  const std::int32_t nearer = add(20.0f, 1.0f);

  grid::BuildChains(g.s, 0, false);
  const std::vector<IndexList>& chains = transposed ? g.s.m_arrColChains : g.s.m_arrRowChains;
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0].size(), 5u);
  EXPECT_EQ(std::count(chains[0].begin(), chains[0].end(), upper), 1);
  EXPECT_EQ(std::count(chains[0].begin(), chains[0].end(), nearer), 0);
}

INSTANTIATE_TEST_SUITE_P(Directions, EqualCoordinateTie,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// --- End alignment and pass order -------------------------------------------

// A 10 x 10 grid whose row r starts 1.3 r pixels further right and whose
// column c starts 0.7 c pixels lower: neither the rows' ends nor the
// columns' ends line up.
SGridState SkewedGrid(std::uint32_t steps) {
  SGridState g(0, 10, 10, steps);
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) g.Add(10.0f * c + 1.3f * r, 10.0f * r + 0.7f * c, {c, r});
  }
  return g;
}

struct SAlignCase {
  const char* name;
  std::uint32_t steps;
  int rowEnd;  // -1 no row alignment, 0 first spots, 1 last spots
  int colEnd;
};
void PrintTo(const SAlignCase& c, std::ostream* os) { *os << c.name; }

class EndAlignment : public ::testing::TestWithParam<SAlignCase> {};

// Aligned chains meet chain 0's end spot within a pixel and move by a
// whole number of pixels; unaligned ones do not move.
TEST_P(EndAlignment, LinesUpTheChosenEnds) {
  const SAlignCase& t = GetParam();
  SGridState g = SkewedGrid(t.steps);
  std::vector<cv::Point2f> before;
  for (const auto& p : g.s.m_arrSpots) before.push_back(p->ptPos);

  EXPECT_EQ(grid::BuildChains(g.s, 1, false), 0);
  ASSERT_EQ(g.s.m_arrRowChains.size(), 10u);
  ASSERT_EQ(g.s.m_arrColChains.size(), 10u);

  auto check = [&](const std::vector<IndexList>& chains, int end, bool rows) {
    auto coord = [&](cv::Point2f p) { return rows ? p.x : p.y; };
    auto endSpot = [&](const IndexList& c) { return end == 1 ? c.back() : c.front(); };
    for (const IndexList& chain : chains) {
      const float shift = coord(g.Pos(chain[0])) - coord(before[chain[0]]);
      for (std::int32_t spot : chain) {
        EXPECT_EQ(coord(g.Pos(spot)) - coord(before[spot]), shift);
      }
      if (end < 0) {
        EXPECT_EQ(shift, 0.0f);
        continue;
      }
      // The move is the distance between the end spots, truncated.
      const double d = std::trunc(static_cast<double>(coord(before[endSpot(chains[0])])) -
                                  coord(before[endSpot(chain)]));
      for (std::int32_t spot : chain) {
        EXPECT_EQ(coord(g.Pos(spot)), static_cast<float>(coord(before[spot]) + d));
      }
      EXPECT_LT(std::fabs(coord(g.Pos(endSpot(chain))) - coord(g.Pos(endSpot(chains[0])))), 1.0f);
    }
  };
  check(g.s.m_arrRowChains, t.rowEnd, true);
  check(g.s.m_arrColChains, t.colEnd, false);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, EndAlignment,
    ::testing::Values(SAlignCase{"Default63", 63, -1, -1},
                      SAlignCase{"RowsLeft", 0x1E, 0, -1},
                      SAlignCase{"RowsRight", 0x1B, 1, -1},
                      SAlignCase{"RowsOffBy04", 0x1F, -1, -1},
                      SAlignCase{"ColumnsTop", 0x20, -1, 0},
                      SAlignCase{"ColumnsBottom", 0x22, -1, 1},
                      SAlignCase{"ColumnsOffBy08", 0x2A, -1, -1},
                      SAlignCase{"BothFirstEnds", 0x00, 0, 0},
                      SAlignCase{"BothLastEnds", 0x03, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Columns dropping 11 pixels per column, more than half the estimated row
// pitch (21): taken first and lined up at their ends they leave level rows;
// taken after the row pass they leave rows that fall apart.
TEST(PassOrder, ColumnPassFirstLevelsTheRowsBeforeTheyAreChained) {
  struct SCase {
    std::uint32_t steps;
    bool rowsComplete;
  };
  for (const SCase& t : {SCase{0x20, true}, SCase{0x22, true}, SCase{63, false},
                         SCase{0x30, false}, SCase{0x2A, false}}) {
    SCOPED_TRACE(t.steps);
    SGridState g(0, 6, 6, t.steps);
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 6; ++c) g.Add(10.0f * c, 10.0f * r + 11.0f * c, {c, r});
    }
    grid::BuildChains(g.s, 0, false);
    bool complete = g.s.m_arrRowChains.size() == 6u;
    for (size_t r = 0; complete && r < 6; ++r) {
      complete = g.Labels(g.s.m_arrRowChains[r]) == Line(static_cast<int>(r), 6, true);
    }
    EXPECT_EQ(complete, t.rowsComplete);
    ASSERT_EQ(g.s.m_arrColChains.size(), 6u);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(g.Labels(g.s.m_arrColChains[c]), Line(c, 6, false));
  }
}

// --- Cancellation -----------------------------------------------------------

// The hook is asked after every chain: stopping at the first question keeps
// the one chain accepted so far, builds no columns and deletes nothing.
TEST(Cancellation, StopsAfterTheChainBeingHandled) {
  for (bool twoSpot : {false, true}) {
    SCOPED_TRACE(twoSpot);
    SGridState g = GridWithStray();
    gridtest::CCancelFrom cancel(1);
    g.s.m_pCancel = &cancel;
    EXPECT_EQ(grid::BuildChains(g.s, 1, twoSpot), 0);
    EXPECT_EQ(cancel.m_nAsked, 1);
    EXPECT_EQ(g.s.m_arrRowChains.size(), 1u);
    EXPECT_TRUE(g.s.m_arrColChains.empty());
    EXPECT_EQ(g.s.m_arrSpots.size(), 101u);
  }
}

// The variants differ in their last cancel points: the two-spot variant asks
// once more before the removal, the one-spot variant after it. The last
// question of a run without removal is that check; with the removal, a stop
// there leaves the stray in place (two-spot) or already deleted (one-spot),
// and then no chain may still name the old numbers.
TEST(Cancellation, LastCheckBeforeOrAfterTheRemovalByVariant) {
  for (bool twoSpot : {false, true}) {
    SCOPED_TRACE(twoSpot);
    int nQuestions = 0;
    {
      SGridState g = GridWithStray();
      gridtest::CCancelFrom never(1 << 30);
      g.s.m_pCancel = &never;
      EXPECT_EQ(grid::BuildChains(g.s, 0, twoSpot), 1);
      nQuestions = never.m_nAsked;
    }
    SGridState g = GridWithStray();
    gridtest::CCancelFrom cancel(nQuestions);
    g.s.m_pCancel = &cancel;
    EXPECT_EQ(grid::BuildChains(g.s, 1, twoSpot), 0);
    EXPECT_EQ(g.s.m_arrSpots.size(), twoSpot ? 101u : 100u);
    EXPECT_EQ(g.s.m_arrRowChains.empty(), !twoSpot);
  }
}

}  // namespace
