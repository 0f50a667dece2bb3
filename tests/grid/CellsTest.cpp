// Cell assignment: complete grids in the three modes, the pairing of the two
// spots of a cell, chains with gaps, unmatched spots, the membership test,
// cancellation and states whose chains do not fit the spot set.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/Cells.h"
#include "grid/Chains.h"
#include "tests/grid/ChainFixtures.h"

namespace {

using gridtest::SGridState;
using gridtest::SLabel;
using gridtest::SLayout;

SGridState Grid(int mode, int cols, int rows, const SLayout& lay = {}, int layoutMode = -1) {
  SGridState g(mode, cols, rows);
  if (mode == 0) {
    gridtest::AddOneSpotGrid(g, lay);
  } else {
    gridtest::AddTwoSpotGrid(g, lay, layoutMode < 0 ? mode : layoutMode);
  }
  return g;
}

// The labels a complete assignment gives cell (c, r): mode 0 the cell's
// spot; modes 1 and 2 the upper spot in the left (mode 1) or right (mode 2)
// spot column, the lower spot in the other.
SLabel Upper(int mode, int c, int r) {
  return mode == 0 ? SLabel{c, r} : SLabel{2 * c + (mode == 2 ? 1 : 0), 2 * r};
}
SLabel Lower(int mode, int c, int r) { return {2 * c + (mode == 2 ? 0 : 1), 2 * r + 1}; }

struct SFillCase {
  const char* name;
  int mode, cols, rows;
  SLayout layout;
};
void PrintTo(const SFillCase& c, std::ostream* os) { *os << c.name; }

class CompleteAssignment : public ::testing::TestWithParam<SFillCase> {};

TEST_P(CompleteAssignment, FillsEveryCellWithItsOwnSpots) {
  const SFillCase& t = GetParam();
  SGridState g = Grid(t.mode, t.cols, t.rows, t.layout);
  const size_t nSpots = g.s.m_arrSpots.size();
  ASSERT_EQ(grid::BuildChains(g.s, 1, t.mode != 0), 0);

  const int perCell = t.mode == 0 ? 1 : 2;
  EXPECT_EQ(grid::AssignCells(g.s, t.mode != 0), perCell * t.cols * t.rows);
  EXPECT_EQ(g.s.m_arrSpots.size(), nSpots);
  for (int r = 0; r < t.rows; ++r) {
    for (int c = 0; c < t.cols; ++c) {
      EXPECT_EQ(g.CellLabel(g.s.m_arrCells, c, r), Upper(t.mode, c, r)) << c << "," << r;
      if (t.mode != 0) {
        EXPECT_EQ(g.CellLabel(g.s.m_arrLowerCells, c, r), Lower(t.mode, c, r)) << c << "," << r;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, CompleteAssignment,
    ::testing::Values(SFillCase{"Mode0_10x10", 0, 10, 10, {}},
                      SFillCase{"Mode0_16x9_Rotated", 0, 16, 9, {11.0f, -2.0, 1.0f}},
                      SFillCase{"Mode0_1x7", 0, 1, 7, {10.0f, 0.0, 1.0f}},
                      SFillCase{"Mode1_7x6", 1, 7, 6, {20.0f, 0.0, 0.0f}},
                      SFillCase{"Mode1_8x5_Rotated", 1, 8, 5, {20.0f, 1.5, 0.5f}},
                      SFillCase{"Mode2_7x6", 2, 7, 6, {20.0f, 0.0, 0.0f}},
                      SFillCase{"Mode2_9x4_Rotated", 2, 9, 4, {18.0f, -1.0, 0.5f}},
                      SFillCase{"Mode2_5x1", 2, 5, 1, {20.0f, 0.0, 0.5f}}),
    [](const auto& info) { return std::string(info.param.name); });

// The mode decides which spot column gives the upper spot: assigned under
// the other mode's pairing, no spot finds its spot row and all are deleted.
TEST(TwoSpotPairing, TheOtherModesDiagonalMatchesNothing) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    SGridState g = Grid(mode, 6, 4, {20.0f, 0.0, 0.0f}, 3 - mode);
    ASSERT_EQ(grid::BuildChains(g.s, 1, true), 0);
    EXPECT_EQ(grid::AssignCells(g.s, true), 0);
    EXPECT_TRUE(g.s.m_arrSpots.empty());
    EXPECT_EQ(std::count(g.s.m_arrCells.begin(), g.s.m_arrCells.end(), nullptr), 24);
    EXPECT_EQ(std::count(g.s.m_arrLowerCells.begin(), g.s.m_arrLowerCells.end(), nullptr), 24);
  }
}

// --- Gaps in the chains ---------------------------------------------------

// Every cell starts at the sentinel, so a cell the call leaves alone shows.
void FillWith(CellArray& cells, SLedPointInfo* p) { std::fill(cells.begin(), cells.end(), p); }

// Without the top spot the column's first spot fails row chain 0 and is
// found in row chain 1, every later spot likewise one row lower; the top
// cell keeps what it held.
TEST(Gaps, ColumnChainMissingItsTopSpotFillsOneRowLower) {
  SGridState g(0, 10, 10);
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) {
      if (c != 3 || r != 0) g.Add(10.0f * c, 10.0f * r, {c, r});
    }
  }
  SLedPointInfo sentinel;
  FillWith(g.s.m_arrCells, &sentinel);
  ASSERT_EQ(grid::BuildChains(g.s, 1, false), 0);
  ASSERT_EQ(g.s.m_arrColChains[3].size(), 9u);

  EXPECT_EQ(grid::AssignCells(g.s, false), 99);
  EXPECT_EQ(g.s.m_arrCells[3], &sentinel);
  for (int r = 1; r < 10; ++r) EXPECT_EQ(g.CellLabel(g.s.m_arrCells, 3, r), (SLabel{3, r}));
}

// The search starts at the spot's own place in its column chain, never at
// row 0: a column chain with an extra spot on top puts every true spot one
// place below its row chain, so none of that column is placed.
TEST(Gaps, SearchStartsAtTheSpotsPlaceInItsColumnChain) {
  SGridState g = Grid(0, 8, 6);
  SLedPointInfo sentinel;
  FillWith(g.s.m_arrCells, &sentinel);
  ASSERT_EQ(grid::BuildChains(g.s, 1, false), 0);
  const std::int32_t stray = g.Add(100.0f, 80.0f);
  IndexList& column = g.s.m_arrColChains[2];
  column.insert(column.begin(), stray);

  EXPECT_EQ(grid::AssignCells(g.s, false), 7 * 6);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(g.s.m_arrCells[2 + r * 8], &sentinel) << r;
}

// Mode 0: only the column chains that exist are used; a spot that no row
// chain holds stays unassigned and stays in the spot set.
TEST(Gaps, OneSpotMissingChainsLeaveTheirCells) {
  SGridState g = Grid(0, 8, 6);
  SLedPointInfo sentinel;
  FillWith(g.s.m_arrCells, &sentinel);
  ASSERT_EQ(grid::BuildChains(g.s, 1, false), 0);
  g.s.m_arrColChains.pop_back();
  IndexList& row2 = g.s.m_arrRowChains[2];
  const std::int32_t orphan = row2[4];
  row2.erase(row2.begin() + 4);

  EXPECT_EQ(grid::AssignCells(g.s, false), 7 * 6 - 1);
  EXPECT_EQ(g.s.m_arrSpots.size(), 48u);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(g.s.m_arrCells[7 + r * 8], &sentinel);
  EXPECT_EQ(g.s.m_arrCells[4 + 2 * 8], &sentinel);
  EXPECT_EQ(g.labels[orphan], (SLabel{4, 2}));
}

// Modes 1 and 2: a missing column chain counts as empty, its spots stay.
TEST(Gaps, TwoSpotMissingColumnChainCountsAsEmpty) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    SGridState g = Grid(mode, 5, 4, {20.0f, 0.0, 0.0f});
    ASSERT_EQ(grid::BuildChains(g.s, 1, true), 0);
    g.s.m_arrColChains.pop_back();  // the right spot column of LED column 4
    EXPECT_EQ(grid::AssignCells(g.s, true), 2 * 5 * 4 - 4);
    EXPECT_EQ(g.s.m_arrSpots.size(), 40u);
    CellArray& missing = mode == 1 ? g.s.m_arrLowerCells : g.s.m_arrCells;
    for (int r = 0; r < 4; ++r) EXPECT_EQ(missing[4 + r * 5], nullptr);
  }
}

// A first spot whose upper spot row is not found is deleted at the end; the
// count has only matched spots, and the chains, which now name spots by
// their old numbers, are not read again.
TEST(Gaps, UnmatchedFirstSpotIsDeleted) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    SGridState g = Grid(mode, 5, 4, {20.0f, 0.0, 0.0f});
    ASSERT_EQ(grid::BuildChains(g.s, 1, true), 0);
    IndexList& upper = g.s.m_arrRowChains[2];  // upper spot row of LED row 1
    const SLedPointInfo* gone = g.s.m_arrSpots[static_cast<size_t>(upper[1])].get();
    upper.erase(upper.begin() + 1);

    EXPECT_EQ(grid::AssignCells(g.s, true), 2 * 5 * 4 - 1);
    ASSERT_EQ(g.s.m_arrSpots.size(), 39u);
    for (const auto& p : g.s.m_arrSpots) EXPECT_NE(p.get(), gone);
    EXPECT_EQ(g.s.m_arrCells[1 + 1 * 5], nullptr);
    EXPECT_NE(g.s.m_arrLowerCells[1 + 1 * 5], nullptr);

    const CellArray cells = g.s.m_arrCells, lower = g.s.m_arrLowerCells;
    EXPECT_EQ(grid::AssignCells(g.s, true), 0);
    EXPECT_EQ(g.s.m_arrCells, cells);
    EXPECT_EQ(g.s.m_arrLowerCells, lower);
  }
}

// --- Membership test, cancellation, odd states ------------------------------

TEST(RowChainContains, AnswersOnlyForExistingChains) {
  CProcessState s;
  s.m_arrRowChains = {{4, 7}, {2}};
  struct SCase {
    std::int32_t k, spot;
    bool want;
  };
  for (const SCase& t : {SCase{0, 7, true}, SCase{0, 2, false}, SCase{1, 2, true},
                         SCase{2, 2, false}, SCase{-1, 4, false}}) {
    EXPECT_EQ(grid::RowChainContains(s, t.k, t.spot), t.want) << t.k << " " << t.spot;
  }
}

// The hook is asked after every grid column: stopping at the first question
// answers 0 with the first column filled, and deletes nothing, not even the
// unmatched upper spot of cell (0, 0) in modes 1 and 2.
TEST(Cancellation, StopsAfterTheFirstColumn) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    SGridState g = Grid(mode, 5, 4, {20.0f, 0.0, 0.0f});
    ASSERT_EQ(grid::BuildChains(g.s, 1, mode != 0), 0);
    IndexList& upper = g.s.m_arrRowChains[0];
    if (mode != 0) upper.erase(upper.begin());
    const size_t nSpots = g.s.m_arrSpots.size();
    gridtest::CCancelFrom cancel(1);
    g.s.m_pCancel = &cancel;
    EXPECT_EQ(grid::AssignCells(g.s, mode != 0), 0);
    EXPECT_EQ(cancel.m_nAsked, 1);
    EXPECT_EQ(g.s.m_arrSpots.size(), nSpots);
    for (int r = 0; r < 4; ++r) {
      const SLabel want = (mode != 0 && r == 0) ? SLabel{} : Upper(mode, 0, r);
      EXPECT_EQ(g.CellLabel(g.s.m_arrCells, 0, r), want) << r;
      EXPECT_EQ(g.s.m_arrCells[1 + r * 5], nullptr);
    }
  }
}

// Chains naming spots that do not exist and cell arrays smaller than the
// grid are passed over without harm.
TEST(OddStates, ChainsOrCellsThatDoNotFitAreSkipped) {
  for (bool twoSpot : {false, true}) {
    SCOPED_TRACE(twoSpot);
    SGridState g(twoSpot ? 1 : 0, 2, 2);
    g.Add(0.0f, 0.0f);
    g.s.m_arrRowChains = {{0, 9}, {9, 9}, {9}, {9}};
    g.s.m_arrColChains = {{0, 9}, {9}, {9}, {9}};
    EXPECT_EQ(grid::AssignCells(g.s, twoSpot), 1);
    EXPECT_EQ(g.s.m_arrCells[0], g.s.m_arrSpots[0].get());
    g.s.m_arrCells.resize(3);
    EXPECT_EQ(grid::AssignCells(g.s, twoSpot), 0);
  }
}

}  // namespace
