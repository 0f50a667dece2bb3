// The grid checks on grids put together by hand: a right grid passes on a
// rotated tile in perspective with dead LEDs and strays, and each kind of
// wrong grid the assembly has been seen to make fails with its own check.
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "processor/GridCheck.h"
#include "support/SpotFixtures.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Where the photo shows cell coordinates g: pitch 24, rotated, in
// perspective.
cv::Point2d Image(cv::Point2d g, std::int32_t cols, std::int32_t rows, double degrees) {
  const double hx = cols * 12.0, hy = rows * 12.0;
  double u = (g.x - (cols - 1) / 2.0) * 24, v = (g.y - (rows - 1) / 2.0) * 24;
  const double w = 1 + 0.05 * u / hx + 0.03 * v / hy;
  u /= w;
  v /= w;
  const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  return {800 + u * c + v * s, 600 - u * s + v * c};
}

// A photo of a tile whose spots sit at the offsets of photoMode, and a grid
// of the run's mode that the case fills: cell(c, r, slot) names the photo
// LED (column, row) whose spot of that slot the cell gets, or nothing.
struct SGrid {
  CProcessState s;
  std::vector<cv::Point2f> detected;
};
using CellChoice = std::function<bool(int c, int r, int slot, cv::Point2d* pPhotoCell)>;

SGrid MakeGrid(int photoMode, int runMode, int cols, int rows, double degrees,
               const CellChoice& choose, const std::vector<cv::Point2d>& extra = {}) {
  SGrid g;
  g.s.m_nMode = runMode;
  g.s.m_nCols = cols;
  g.s.m_nRows = rows;
  g.s.m_arrCells.assign(static_cast<std::size_t>(cols * rows), nullptr);
  if (runMode != 0) g.s.m_arrLowerCells.assign(g.s.m_arrCells.size(), nullptr);
  const std::vector<cv::Point2d> photo = gridcheck::SpotOffsets(photoMode);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      for (const cv::Point2d& o : photo) {
        g.detected.push_back(cv::Point2f(Image(cv::Point2d(c, r) + o, cols, rows, degrees)));
      }
    }
  }
  for (const cv::Point2d& e : extra) g.detected.push_back(cv::Point2f(Image(e, cols, rows, degrees)));
  const int nSlots = runMode == 0 ? 1 : 2;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      for (int slot = 0; slot < nSlots; ++slot) {
        cv::Point2d from;
        if (!choose(c, r, slot, &from)) continue;
        const cv::Point2d o = photo[static_cast<std::size_t>(slot) % photo.size()];
        const cv::Point2f p(Image(from + o, cols, rows, degrees));
        g.s.m_arrSpots.push_back(testsupport::MakeSpot(p.x, p.y));
        auto& cells = slot == 0 ? g.s.m_arrCells : g.s.m_arrLowerCells;
        cells[static_cast<std::size_t>(c + r * cols)] = g.s.m_arrSpots.back().get();
      }
    }
  }
  return g;
}

// Every cell its own LED except the dead ones.
CellChoice Own(std::vector<std::pair<int, int>> dead = {}) {
  return [dead](int c, int r, int, cv::Point2d* p) {
    for (const auto& d : dead) {
      if (d.first == c && d.second == r) return false;
    }
    *p = cv::Point2d(c, r);
    return true;
  };
}

TEST(GridCheck, RightGridsPassWithTheirLattice) {
  const std::vector<std::pair<int, int>> dead = {{0, 0}, {7, 3}, {39, 23}, {12, 12}};
  // Strays well away from the lattice, and two on the ring outside: below
  // the signature's three.
  const std::vector<cv::Point2d> strays = {{-3.4, 5.5}, {44.2, -2.7}, {-1, 4}, {40, 9}};
  for (int mode : {0, 1, 2}) {
    SGrid g = MakeGrid(mode, mode, 40, 24, 12, Own(dead), strays);
    for (const auto& d : dead) {  // the dead LEDs' spots are not in the photo
      const cv::Point2d o = gridcheck::SpotOffsets(mode)[0];
      const cv::Point2f p(Image(cv::Point2d(d.first, d.second) + o, 40, 24, 12));
      std::erase(g.detected, p);
    }
    const gridcheck::SGridCheck check = gridcheck::CheckGrid(g.s, g.detected);
    EXPECT_TRUE(check.bRan);
    EXPECT_EQ(check.dwFailed, 0u) << mode << ": " << check.strWhy;
    EXPECT_LT(check.fMax, 0.01) << mode;
    const SCellCheck& cell = check.cells[7 + 3 * 40];
    EXPECT_EQ(cell.source, ELedSource::None);
    ASSERT_TRUE(cell.bLattice);
    const cv::Point2d want = Image(cv::Point2d(7, 3) + gridcheck::SpotOffsets(mode)[0], 40, 24, 12);
    EXPECT_LT(cv::norm(cv::Point2d(cell.ptLattice) - want), 0.05) << mode;
    EXPECT_EQ(check.cells[8 + 3 * 40].source, ELedSource::Detected);
  }
}

struct SWrongCase {
  const char* name;
  int photoMode, runMode;
  CellChoice choose;
  std::uint32_t expected;
};

TEST(GridCheck, WrongGridsFailTheirCheck) {
  const SWrongCase cases[] = {
      // Every cell holds the LED one column to its right: column 0's LEDs
      // sit outside the grid.
      {"shifted by a column", 0, 0,
       [](int c, int r, int, cv::Point2d* p) {
         if (c == 39) return false;
         *p = cv::Point2d(c + 1, r);
         return true;
       },
       CHECK_OUTSIDE},
      // The upper right block two columns over, as a rotated tile's chains
      // have put it.
      {"a block two columns over", 0, 0,
       [](int c, int r, int, cv::Point2d* p) {
         if (c >= 30 && r < 10 && c + 2 >= 40) return false;
         *p = cv::Point2d(c >= 30 && r < 10 ? c + 2 : c, r);
         return true;
       },
       CHECK_RESIDUAL},
      // A stray taken into a dead LED's cell.
      {"a stray in a dead cell", 0, 0,
       [](int c, int r, int, cv::Point2d* p) {
         *p = c == 5 && r == 5 ? cv::Point2d(5.6, 5.4) : cv::Point2d(c, r);
         return true;
       },
       CHECK_RESIDUAL},
      // A third of a two-spot grid paired across cells: each of those
      // cells holds the lower spot of the cell up left and its own upper
      // one, half a cell over, which a lattice can partly bend to follow.
      {"a third paired across cells", 1, 1,
       [](int c, int r, int, cv::Point2d* p) {
         if (c < 14 && (c == 0 || r == 0)) return false;
         *p = c < 14 ? cv::Point2d(c - 0.5, r - 0.5) : cv::Point2d(c, r);
         return true;
       },
       CHECK_RESIDUAL},
      // Cells of a column that hold only their upper spot, taken two
      // columns over: no LED, but a wrong grid all the same.
      {"lone spots two columns over", 2, 2,
       [](int c, int r, int slot, cv::Point2d* p) {
         if (c == 20 && slot == 1) return false;
         *p = cv::Point2d(c == 20 ? 22 : c, r);
         return true;
       },
       CHECK_RESIDUAL},
      // Columns counted from the right.
      {"mirrored", 0, 0,
       [](int c, int r, int, cv::Point2d* p) {
         *p = cv::Point2d(39 - c, r);
         return true;
       },
       CHECK_FIT},
      // A two-spot photo in mode 0: the grid holds the upper spots, the
      // lower ones sit between the cells.
      {"two spots in mode 0", 1, 0, Own(), CHECK_MODE},
      // Mode 2's spots in mode 1: the upper spots as mode 1's first and the
      // lower ones of the row below as its second.
      {"mode 2 in mode 1", 2, 1,
       [](int c, int r, int slot, cv::Point2d* p) {
         if (r == 23 && slot == 1) return false;
         *p = cv::Point2d(c, slot == 0 ? r : r + 1);
         return true;
       },
       CHECK_RESIDUAL},
  };
  for (const SWrongCase& t : cases) {
    const SGrid g = MakeGrid(t.photoMode, t.runMode, 40, 24, 12, t.choose);
    const gridcheck::SGridCheck check = gridcheck::CheckGrid(g.s, g.detected);
    EXPECT_TRUE(check.bRan) << t.name;
    EXPECT_NE(check.dwFailed & t.expected, 0u) << t.name << ": " << check.strWhy;
    EXPECT_FALSE(check.strWhy.empty()) << t.name;
  }
}

// A one-spot photo in mode 1: a grid of cells twice the LED pitch holding
// LEDs (2c, 2r) and (2c + 1, 2r + 1) leaves the others where the other
// diagonal's spots would lie.
TEST(GridCheck, OneSpotPhotoInATwoSpotModeShowsTheOtherPattern) {
  SGrid g;
  g.s.m_nMode = 1;
  g.s.m_nCols = 20;
  g.s.m_nRows = 12;
  g.s.m_arrCells.assign(240, nullptr);
  g.s.m_arrLowerCells.assign(240, nullptr);
  for (int j = 0; j < 24; ++j) {
    for (int i = 0; i < 40; ++i) {
      // LED (i, j) of the photo lies at cell coordinates ((i - 0.5) / 2, (j - 0.5) / 2).
      const cv::Point2f p(Image(cv::Point2d((i - 0.5) / 2, (j - 0.5) / 2), 20, 12, 3));
      g.detected.push_back(p);
      if (i % 2 != j % 2) continue;
      g.s.m_arrSpots.push_back(testsupport::MakeSpot(p.x, p.y));
      auto& cells = i % 2 == 0 ? g.s.m_arrCells : g.s.m_arrLowerCells;
      cells[static_cast<std::size_t>(i / 2 + (j / 2) * 20)] = g.s.m_arrSpots.back().get();
    }
  }
  const gridcheck::SGridCheck check = gridcheck::CheckGrid(g.s, g.detected);
  EXPECT_NE(check.dwFailed & CHECK_MODE, 0u) << check.strWhy;
}

TEST(GridCheck, TooLittleToCheckIsNotChecked) {
  // A tile of two cells, and a photo with three spots.
  SGrid small = MakeGrid(0, 0, 2, 1, 0, Own());
  EXPECT_FALSE(gridcheck::CheckGrid(small.s, small.detected).bRan);
  SGrid few = MakeGrid(0, 0, 10, 10, 0, Own());
  few.detected.resize(3);
  EXPECT_FALSE(gridcheck::CheckGrid(few.s, few.detected).bRan);
  // Spots enough but a grid of two LEDs: no lattice can be fitted.
  SGrid empty = MakeGrid(0, 0, 10, 10, 0, [](int c, int r, int, cv::Point2d* p) {
    *p = cv::Point2d(c, r);
    return r == 0 && c < 2;
  });
  const gridcheck::SGridCheck check = gridcheck::CheckGrid(empty.s, empty.detected);
  EXPECT_TRUE(check.bRan);
  EXPECT_EQ(check.dwFailed, CHECK_FIT);
}

}  // namespace
