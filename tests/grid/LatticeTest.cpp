// The grid assembled from the spots' lattice: synthetic tiles in the three
// modes, rotated up to 45 degrees either way, in perspective, with noise,
// dead LEDs and strays, where every spot's cell and slot is known; tiles it
// must refuse; and rendered photos through the detection.
#include "grid/Lattice.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "processor/ImageProcessor.h"
#include "tools/Render.h"
#include "tools/RenderSpots.h"

namespace {

// Describes one synthetic tile. The defaults give a clean upright tile of 16 x 10 cells with
// slight noise, and each test case changes just the fields it is about. CTileMaker turns a spec
// into centres together with the answer expected for each.
struct STileSpec {
  const char* name;
  std::int32_t nMode = 0, nCols = 16, nRows = 10;
  double dPitch = 24.0, dRotation = 0.0, dKx = 0.0, dKy = 0.0;
  double dNoise = 0.2;            // pixels, per coordinate
  double dDead = 0.0;             // share of the spots left out
  // The counts of strays, outside strays and doubles add centres whose true cell is -1, so a
  // correct assembly leaves them without a cell even when they lie on or close to a lattice point.
  std::int32_t nStrays = 0;       // off the lattice, in and around the tile
  std::int32_t nOutside = 0;      // strays on lattice points one column right of the tile
  bool bFullLineOutside = false;  // a whole lit column right of the tile
  // The default of -1 means no dark column: with nDarkCols at 1 the range tested is -1 up to but
  // not including 0, which no column falls in. nDarkRow at -1 matches no row in the same way.
  std::int32_t nDarkCol = -1;     // the first of nDarkCols columns whose LEDs are all dark
  std::int32_t nDarkCols = 1;
  std::int32_t nDarkRow = -1;
  // With 16 x 10 cells the stray sits at column 7.14, row 4.14, about 0.51 cells from the middle
  // at (7.5, 4.5), while the nearest spots are 0.71 away.
  bool bStrayAtMiddle = false;  // beside a spot, nearer the tile's middle than any spot
  // An upper limit, not a promise: Make adds a double when the list's length reaches a multiple of
  // 97, so a tile with fewer than 97 spots gets none.
  std::int32_t nDoubles = 0;    // second centres a sixth of the spacing beside a spot
  double dHalfShift = 0.0;      // cells the tile's right half lies lower: a broken grid
  double dDistortion = 0.0;     // radial, relative displacement at the tile's corners
  std::uint32_t nSeed = 1;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// STileSpec. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const STileSpec& t, std::ostream* os) { *os << t.name; }

// The centres and, per centre, its true cell (-1 for strays) and slot.
struct STile {
  // The three arrays run in parallel: index k means the same spot in each, so whatever inserts or
  // reorders must do it to all of them. A cell is numbered c + r * nCols, and the slot tells apart
  // the spots of one cell; for a stray the slot is not compared.
  std::vector<cv::Point2f> centres;
  std::vector<std::int32_t> cell;
  std::vector<std::uint8_t> slot;
};

// Builds the tile of one spec: lit spots first, row by row, then the strays of the different
// kinds, and a shuffle last. Results gather in m_out, which is not cleared at the start, so a
// maker serves for one call of Make; a second call would add to the first tile.
class CTileMaker {
 public:
  // The generator is seeded from the spec, so a spec gives the same tile on every run. The
  // standard leaves the algorithms of its distributions open, so another standard library may give
  // a different tile from the same seed.
  explicit CTileMaker(const STileSpec& t) : m_t(t), m_rng(t.nSeed) {
    m_p.nCols = t.nCols;
    m_p.nRows = t.nRows;
    m_p.dPitch = t.dPitch;
    m_p.dRotation = t.dRotation;
    m_p.dPerspX = t.dKx;
    m_p.dPerspY = t.dKy;
  }

  // The random numbers are drawn from one generator in the order of the steps below. Moving a step
  // or adding a draw changes the noise, dead spots and strays of the tiles that existing seeds
  // stand for.
  STile Make() {
    const render::CGridView view(m_p, kCentre, kCentre);
    const std::vector<cv::Point2d> offsets = render::SpotOffsets(m_t.nMode);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::int32_t r = 0; r < m_t.nRows; ++r) {
      for (std::int32_t c = 0; c < m_t.nCols; ++c) {
        for (std::uint8_t s = 0; s < offsets.size(); ++s) {
          const bool bDark =
              (c >= m_t.nDarkCol && c < m_t.nDarkCol + m_t.nDarkCols) || r == m_t.nDarkRow;
          // A dark spot takes no random number, because the test stops at bDark. The draw lies in
          // [0, 1), so a share of 0 drops no spot.
          if (bDark || unit(m_rng) < m_t.dDead) continue;
          // The shift is in cells, downward, from the column where 2 * c reaches nCols: with 16
          // columns, columns 8 to 15 are lowered and 0 to 7 stay.
          const double down = 2 * c >= m_t.nCols ? m_t.dHalfShift : 0.0;
          Add(view, c + offsets[s].x, r + offsets[s].y + down, c + r * m_t.nCols, s);
          // The length counts the doubles too, so after the one at 97 the list stands at 98 and
          // the next comes at 194. A tile of about 745 lit spots passes 97, 194, 291 and 388 and
          // so gets four, if nDoubles allows.
          if (m_out.cell.size() % 97 == 0 && m_nDoubles < m_t.nDoubles)
            AddDouble(view, c + offsets[s].x, r + offsets[s].y);
        }
      }
    }
    for (std::int32_t k = 0; k < m_t.nOutside; ++k) {
      // Steps of three rows keep these strays apart: with 10 rows, k = 0, 1, 2 gives rows 1, 4 and
      // 7. They use the first slot's offset only, so in the two-spot modes they do not fill a
      // cell.
      const std::int32_t r = (k * 3 + 1) % m_t.nRows;
      Add(view, m_t.nCols + offsets[0].x, r + offsets[0].y, -1, 0);
    }
    if (m_t.bFullLineOutside) {
      for (std::int32_t r = 0; r < m_t.nRows; ++r) {
        for (const cv::Point2d& o : offsets) Add(view, m_t.nCols + o.x, r + o.y, -1, 0);
      }
    }
    AddStrays(view);
    // A fifth of the spacing from the spot left of and above the middle,
    // toward it (mode 0, even sides).
    if (m_t.bStrayAtMiddle)
      Add(view, m_t.nCols / 2 - 1 + 0.1414, m_t.nRows / 2 - 1 + 0.1414, -1, 0);
    Shuffle();
    return m_out;
  }

 private:
  // The image point the tile is centred on, also the centre of the lens distortion. The half
  // diagonal of the largest tile here, 320 x 200 at pitch 12, is about 2264 pixels, so leaving
  // perspective and distortion aside the coordinates stay positive.
  static constexpr double kCentre = 3000.0;

  // Distance between neighbouring spots, in cells. With two spots per cell, neighbours lie half a
  // cell apart both across and down, which gives the square root of 0.5, about 0.707. Doubles and
  // strays are scaled by it so that they are equally near or far in each mode.
  double Spacing() const { return m_t.nMode == 0 ? 1.0 : std::sqrt(0.5); }

  // Image point of grid position (gc, gr) in cells from the tile's top-left
  // corner, cell centres at halves.
  cv::Point2d ImagePoint(const render::CGridView& view, double gc, double gr) const {
    // Adding 0.5 makes a whole number the centre of a cell: gc = 0 at pitch 24 lies 12 pixels in
    // from the left edge. Subtracting the half width and height then moves the origin to the
    // tile's middle, where the view's plane has its origin.
    const cv::Point2d q = view.Map((gc + 0.5) * m_p.dPitch - view.HalfW(),
                                   (gr + 0.5) * m_p.dPitch - view.HalfH(), nullptr);
    const double reach2 = view.HalfW() * view.HalfW() + view.HalfH() * view.HalfH();
    const cv::Point2d d = q - cv::Point2d(kCentre, kCentre);
    // The relative displacement grows with the squared distance from the centre. With dDistortion
    // 0.02 and a half diagonal of 200 pixels, a point 200 pixels out moves by 4 pixels, one at 100
    // pixels by only 0.5.
    return cv::Point2d(kCentre, kCentre) + d * (1.0 + m_t.dDistortion * d.dot(d) / reach2);
  }

  void Add(const render::CGridView& view, double gc, double gr, std::int32_t cell,
           std::uint8_t slot) {
    // dNoise is the standard deviation, which the standard requires to be positive, so a spec
    // should use a small value rather than 0. The distribution is made anew for each spot, so
    // nothing it has cached carries over to the next.
    std::normal_distribution<double> noise(0.0, m_t.dNoise);
    const cv::Point2d q = ImagePoint(view, gc, gr);
    m_out.centres.emplace_back(static_cast<float>(q.x + noise(m_rng)),
                               static_cast<float>(q.y + noise(m_rng)));
    m_out.cell.push_back(cell);
    m_out.slot.push_back(slot);
  }

  void AddDouble(const render::CGridView& view, double gc, double gr) {
    const double d = Spacing() / 6.0;
    // (0.6, -0.8) has length 1, so the double lies exactly d from the spot, right of it and above.
    // In mode 0 that is 0.1 cells across and 0.133 up, or 4 pixels at pitch 24 before perspective.
    // Its cell is -1: the spot nearer the lattice point must win.
    Add(view, gc + d * 0.6, gr - d * 0.8, -1, 0);
    ++m_nDoubles;
  }

  // Distance in cells from grid position (gc, gr) to the nearest spot of
  // the lattice, the tile's or beyond it.
  double LatticeDistance(double gc, double gr) const {
    double best = std::numeric_limits<double>::infinity();
    for (const cv::Point2d& o : render::SpotOffsets(m_t.nMode)) {
      // The nearest lattice point need not belong to the cell that floor names: 2.9 has floor 2
      // but lies closest to 3. Searching one cell to each side covers this, and offsets within the
      // cell as well.
      for (double c = std::floor(gc) - 1; c <= std::floor(gc) + 1; ++c) {
        for (double r = std::floor(gr) - 1; r <= std::floor(gr) + 1; ++r) {
          best = std::min(best, std::hypot(gc - (c + o.x), gr - (r + o.y)));
        }
      }
    }
    return best;
  }

  // Strays over the tile and a cell around it, each at least 0.4 of the
  // spot spacing away from every lattice point.
  void AddStrays(const render::CGridView& view) {
    // Cell centres run from 0 to nCols - 1 and the tile's edges lie half a cell further out, so
    // these limits reach one cell beyond the tile: -1.5 to 16.5 for 16 columns.
    std::uniform_real_distribution<double> across(-1.5, m_t.nCols + 0.5),
        down(-1.5, m_t.nRows + 0.5);
    // The count goes up only when a position is kept, so the tile gets exactly nStrays. The loop
    // can finish because the gaps have room: in mode 0 the middle of four spots is 0.707 from each
    // of them, well over the 0.4 asked.
    for (std::int32_t n = 0; n < m_t.nStrays;) {
      const double gc = across(m_rng), gr = down(m_rng);
      if (LatticeDistance(gc, gr) < 0.4 * Spacing()) continue;
      // Strays go in without noise, unlike the centres from Add, so the distance just checked is
      // not eroded afterwards.
      const cv::Point2d q = ImagePoint(view, gc, gr);
      m_out.centres.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y));
      m_out.cell.push_back(-1);
      m_out.slot.push_back(0);
      ++n;
    }
  }

  // A detector lists spots in no order the routine may rely on.
  void Shuffle() {
    // An order of indices is shuffled, not the centres themselves, so that one permutation can be
    // applied to all three arrays and each centre keeps its cell and slot.
    std::vector<size_t> order(m_out.centres.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), m_rng);
    STile shuffled;
    for (size_t k : order) {
      shuffled.centres.push_back(m_out.centres[k]);
      shuffled.cell.push_back(m_out.cell[k]);
      shuffled.slot.push_back(m_out.slot[k]);
    }
    m_out = shuffled;
  }

  // A reference, so the spec must outlive the maker. A temporary spec works in
  // CTileMaker(Spec(...)).Make() because it lives until the end of that full expression; a maker
  // kept in a variable needs a spec that is kept too.
  const STileSpec& m_t;
  SRenderParams m_p;
  std::mt19937 m_rng;
  STile m_out;
  std::int32_t m_nDoubles = 0;
};

// Every spot in its true cell and slot, every stray without a cell.
void ExpectTruth(const STile& tile, const grid::SLatticeCells& out) {
  // A failed ASSERT leaves only this function, not the calling test. It still has to stop here,
  // since the loop below reads both output arrays at the indices of the centres.
  ASSERT_EQ(out.cell.size(), tile.centres.size());
  ASSERT_EQ(out.slot.size(), tile.centres.size());
  std::int32_t nWrong = 0;
  for (size_t k = 0; k < tile.centres.size(); ++k) {
    const bool bRight =
        out.cell[k] == tile.cell[k] && (tile.cell[k] < 0 || out.slot[k] == tile.slot[k]);
    // Each wrong spot is counted, but only the first five are described, so a tile assembled one
    // column off does not fill the log with thousands of messages. The total shows in the check
    // after the loop.
    if (!bRight && ++nWrong <= 5) {
      ADD_FAILURE() << "spot at " << tile.centres[k] << ": cell " << out.cell[k] << " slot "
                    << int(out.slot[k]) << ", truly " << tile.cell[k] << " slot "
                    << int(tile.slot[k]);
    }
  }
  EXPECT_EQ(nWrong, 0);
}

class LatticeTiles : public ::testing::TestWithParam<STileSpec> {};

TEST_P(LatticeTiles, EverySpotLandsInItsCellAndSlot) {
  const STileSpec& t = GetParam();
  const STile tile = CTileMaker(t).Make();
  grid::SLatticeCells out;
  ASSERT_TRUE(grid::AssembleFromLattice(tile.centres, t.nMode, t.nCols, t.nRows, &out))
      << out.strWhy;
  EXPECT_EQ(out.strWhy, "");
  EXPECT_EQ(out.nPatternMode, t.nMode);
  ExpectTruth(tile, out);
}

// Sets the fields that most cases vary; the rest keep the defaults of STileSpec. With and a small
// lambda set those, so a case names only what is special about it.
STileSpec Spec(const char* name, std::int32_t nMode, std::int32_t nCols, std::int32_t nRows,
               double dPitch, double dRotation, double dKx, double dKy) {
  STileSpec t;
  t.name = name;
  t.nMode = nMode;
  t.nCols = nCols;
  t.nRows = nRows;
  t.dPitch = dPitch;
  t.dRotation = dRotation;
  t.dKx = dKx;
  t.dKy = dKy;
  return t;
}

// Takes the spec by value and returns the changed copy, which lets a case be written as a single
// expression inside the lists of parameters.
template <class F>
STileSpec With(STileSpec t, F&& change) {
  change(t);
  return t;
}

// Returns a function that changes a spec, for use with With or to be called directly inside
// another lambda. It captures by value because the arguments are gone by the time the returned
// function runs.
const auto kDeadAndStrays = [](double dDead, std::int32_t nStrays, std::uint32_t nSeed) {
  return [=](STileSpec& t) {
    t.dDead = dDead;
    t.nStrays = nStrays;
    t.nSeed = nSeed;
  };
};

INSTANTIATE_TEST_SUITE_P(
    Rotations, LatticeTiles,
    ::testing::Values(
        With(Spec("upright", 0, 16, 10, 24, 0, 0.03, 0.02), kDeadAndStrays(0.02, 4, 1)),
        With(Spec("12 degrees", 0, 24, 16, 24, 12, 0.04, -0.03), kDeadAndStrays(0.02, 6, 2)),
        With(Spec("15 degrees", 0, 24, 16, 24, 15, -0.03, 0.04), kDeadAndStrays(0.02, 6, 3)),
        With(Spec("25 degrees, mode 1", 1, 20, 12, 20, 25, 0.03, 0.03), kDeadAndStrays(0.02, 6, 4)),
        With(Spec("40 degrees, mode 2", 2, 16, 16, 18, 40, -0.04, 0.02),
             kDeadAndStrays(0.02, 6, 5)),
        With(Spec("-40 degrees, pitch 30", 0, 20, 14, 30, -40, 0.05, 0.05),
             kDeadAndStrays(0.01, 4, 6)),
        With(Spec("-15 degrees, mode 1", 1, 24, 16, 16, -15, 0.02, -0.05),
             kDeadAndStrays(0.03, 6, 7)),
        With(Spec("12 degrees, mode 2, pitch 10", 2, 24, 16, 10, 12, 0.03, 0.03),
             kDeadAndStrays(0.02, 6, 8)),
        With(Spec("-25 degrees, mode 2, pitch 30", 2, 12, 8, 30, -25, 0.02, 0.02),
             kDeadAndStrays(0.02, 3, 9)),
        With(Spec("perspective 0.1", 0, 32, 20, 16, 25, 0.06, -0.04), kDeadAndStrays(0.02, 8, 10)),
        With(Spec("perspective 0.1, lens distortion, mode 1", 1, 24, 16, 14, -25, 0.05, 0.05),
             [](STileSpec& t) {
               t.dDistortion = 0.02;
               kDeadAndStrays(0.02, 6, 11)(t);
             }),
        With(Spec("3 % dead, noise 0.3", 0, 40, 30, 12, 8, 0.03, 0.03),
             [](STileSpec& t) {
               t.dNoise = 0.3;
               kDeadAndStrays(0.03, 10, 12)(t);
             }),
        // Within 5 degrees of the diagonal the tile's shape tells columns from rows.
        With(Spec("44 degrees, wide", 0, 20, 12, 24, 44, 0.02, 0.02), kDeadAndStrays(0.02, 4, 13)),
        With(Spec("-44 degrees, tall, mode 1", 1, 10, 16, 20, -44, 0.02, -0.02),
             kDeadAndStrays(0.02, 4, 14)),
        With(Spec("45 degrees, wide", 0, 20, 12, 24, 45, 0.02, 0.02), kDeadAndStrays(0.02, 4, 16)),
        With(Spec("-45 degrees, tall, mode 2", 2, 12, 20, 20, -45, 0.02, -0.02),
             kDeadAndStrays(0.02, 4, 17)),
        With(Spec("46 degrees, wide", 0, 20, 12, 24, 46, 0.02, 0.02), kDeadAndStrays(0.02, 4, 18)),
        With(Spec("-46 degrees, tall, mode 1", 1, 12, 20, 20, -46, 0.02, -0.02),
             kDeadAndStrays(0.02, 4, 19)),
        With(Spec("a dark column and a dark row inside", 0, 20, 14, 20, 18, 0.03, 0.02),
             [](STileSpec& t) {
               // Both dark lines lie inside the tile, so the outer columns and rows are still lit
               // and the span of the spots is still 20 x 14. The same darkness at an edge is a
               // refusal, as LatticeRefusals shows.
               t.nDarkCol = 6;
               t.nDarkRow = 9;
               kDeadAndStrays(0.02, 4, 20)(t);
             }),
        With(Spec("a dark column inside, mode 1", 1, 20, 14, 20, -22, 0.03, 0.02),
             [](STileSpec& t) { t.nDarkCol = 13; }),
        With(Spec("two dark columns side by side", 0, 20, 14, 20, 28, 0.03, -0.02),
             [](STileSpec& t) {
               // Columns 11 and 12 go dark together, so the lattice has to be carried across a gap
               // of three cells from column 10 to 13.
               t.nDarkCol = 11;
               t.nDarkCols = 2;
               kDeadAndStrays(0.02, 4, 22)(t);
             }),
        With(Spec("two dark columns side by side, mode 2", 2, 20, 14, 20, -8, 0.03, -0.02),
             [](STileSpec& t) {
               t.nDarkCol = 4;
               t.nDarkCols = 2;
               kDeadAndStrays(0.02, 4, 23)(t);
             }),
        // The stray is the spot nearest the middle: it seeds the growth and
        // holds the spot's lattice point until the spot, nearer it, comes.
        With(Spec("a stray beside a spot takes the seed", 0, 16, 10, 24, 0, 0.0, 0.0),
             [](STileSpec& t) {
               // The stray is 0.2 cells, 4.8 pixels, from its spot. Low noise keeps the spot
               // clearly nearer the lattice point, and with no dead share set the spot is certain
               // to be there.
               t.dNoise = 0.1;
               t.bStrayAtMiddle = true;
             }),
        With(Spec("strays on lattice points beyond the right edge", 0, 16, 10, 24, 12, 0.02, 0.02),
             [](STileSpec& t) { t.nOutside = 3; }),
        With(Spec("strays on lattice points beyond the edge, mode 2", 2, 16, 10, 24, -20, 0.02,
                  0.02),
             [](STileSpec& t) {
               // Three strays in a 17th column must be left without a cell and the tile still
               // assembled. A 17th column that is lit throughout is refused instead, which is the
               // case with bFullLineOutside.
               t.nOutside = 3;
               t.nStrays = 4;
             }),
        With(Spec("second centres beside spots", 0, 16, 10, 24, 15, 0.02, 0.02),
             [](STileSpec& t) { t.nDoubles = 5; }),
        Spec("tiny, 3 x 2", 0, 3, 2, 24, 10, 0.0, 0.0),
        Spec("one row, mode 1", 1, 8, 1, 24, 20, 0.0, 0.0),
        With(Spec("320 x 200, 64000 spots", 0, 320, 200, 12, 12, 0.05, 0.03),
             kDeadAndStrays(0.01, 40, 15))),
    [](const ::testing::TestParamInfo<STileSpec>& info) {
      std::string name;
      // GoogleTest accepts only letters, digits and underscores in a test name, and names must be
      // unique in the suite. Since each other character becomes an underscore, "-15 degrees, mode
      // 1" turns into _15_degrees__mode_1, and two names differing only in punctuation would
      // clash. The cast matters because isalnum is undefined for negative values.
      for (const char* c = info.param.name; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

// Tiles it must refuse: the pattern not the mode asked, or no unambiguous
// place for the tile. The pattern the spots show is still reported.
struct SRefusal {
  STileSpec tile;
  // The mode passed to the assembly, while tile.nMode is the one the spots are made with. The two
  // differ in the cases about a wrong mode.
  std::int32_t nAskedMode;
  // The mode the spots must be reported to show, or -1 where they do not settle it, as with a
  // single row in mode 0.
  std::int32_t nPattern;
  const char* why;  // a part of the reason
};
void PrintTo(const SRefusal& r, std::ostream* os) { *os << r.tile.name; }

class LatticeRefusals : public ::testing::TestWithParam<SRefusal> {};

TEST_P(LatticeRefusals, FailWithTheReasonAndNoCell) {
  const SRefusal& r = GetParam();
  const STile tile = CTileMaker(r.tile).Make();
  grid::SLatticeCells out;
  // EXPECT rather than ASSERT, so that the pattern, the reason and the cells are still checked and
  // reported when the return value is wrong.
  EXPECT_FALSE(
      grid::AssembleFromLattice(tile.centres, r.nAskedMode, r.tile.nCols, r.tile.nRows, &out));
  EXPECT_EQ(out.nPatternMode, r.nPattern);
  EXPECT_NE(out.strWhy.find(r.why), std::string::npos) << out.strWhy;
  // A refusal must still give one entry per centre, each -1, so a caller can index the result
  // without looking at the return value first.
  ASSERT_EQ(out.cell.size(), tile.centres.size());
  EXPECT_EQ(std::count(out.cell.begin(), out.cell.end(), -1),
            static_cast<std::ptrdiff_t>(tile.centres.size()));
}

// The expected counts follow from the spec. In modes 1 and 2 each column holds two spot columns,
// so 16 make 32 and a dark edge column leaves 30. A right half lowered by 0.5 falls off the
// lattice, leaving 8 columns; lowered by 1.0 it fits the lattice again but reaches one row
// further, giving 11 rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, LatticeRefusals,
    ::testing::Values(
        SRefusal{Spec("mode 1 asked as mode 0", 1, 16, 10, 24, 12, 0.02, 0.02), 0, 1,
                 "the spots show two spots per cell on the upper-left/lower-right diagonal (mode "
                 "1), not one"},
        SRefusal{Spec("mode 0 asked as mode 1", 0, 16, 10, 24, 12, 0.02, 0.02), 1, 0,
                 "one spot per cell (mode 0), not two"},
        SRefusal{Spec("mode 0 at 40 degrees asked as mode 1", 0, 16, 16, 24, 40, 0.02, 0.02), 1, 0,
                 "(mode 0)"},
        SRefusal{Spec("mode 2 asked as mode 1", 2, 16, 10, 24, -15, 0.02, 0.02), 1, 2,
                 "upper-right/lower-left diagonal (mode 2), not on the upper-left"},
        SRefusal{Spec("mode 1 asked as mode 2", 1, 16, 10, 24, 30, 0.02, 0.02), 2, 1,
                 "(mode 1), not on"},
        SRefusal{With(Spec("left column dark", 0, 16, 10, 24, 12, 0.02, 0.02),
                      [](STileSpec& t) { t.nDarkCol = 0; }),
                 0, 0, "span only 15 of the tile's 16 columns"},
        SRefusal{With(Spec("left column dark, mode 1", 1, 16, 10, 24, -30, 0.02, 0.02),
                      [](STileSpec& t) { t.nDarkCol = 0; }),
                 1, 1, "span only 30 of the tile's 32 spot columns"},
        SRefusal{With(Spec("bottom row dark, mode 2", 2, 16, 10, 24, 20, 0.02, 0.02),
                      [](STileSpec& t) { t.nDarkRow = t.nRows - 1; }),
                 2, 2, "span only 18 of the tile's 20 spot rows"},
        SRefusal{Spec("one row, mode 0", 0, 12, 1, 24, 10, 0.0, 0.0), 0, -1,
                 "only one lattice direction"},
        SRefusal{With(Spec("the right half half a cell lower", 0, 16, 10, 24, 5, 0.02, 0.02),
                      [](STileSpec& t) { t.dHalfShift = 0.5; }),
                 0, 0, "span only 8 of the tile's 16 columns"},
        SRefusal{With(Spec("the right half a cell lower", 0, 16, 10, 24, 5, 0.02, 0.02),
                      [](STileSpec& t) { t.dHalfShift = 1.0; }),
                 0, 0, "span 11 rows, more than the tile's 10"},
        SRefusal{With(Spec("a whole lit column beyond the tile", 0, 16, 10, 24, 12, 0.02, 0.02),
                      [](STileSpec& t) { t.bFullLineOutside = true; }),
                 0, 0, "span 17 columns, more than the tile's 16"}),
    [](const ::testing::TestParamInfo<SRefusal>& info) {
      std::string name;
      for (const char* c = info.param.tile.name; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

// Seeded random tiles over the whole range: mode, 4 to 42 columns and
// rows, pitch 10 to 30, rotation -45 to 45, perspective up to 0.1, noise
// 0.1 to 0.3, up to 3 % dead, up to 9 strays, lens distortion up to 2 %.
STileSpec RandomTile(std::mt19937& rng, std::uint32_t nSeed) {
  // Each value is one draw in its own statement, so the order is fixed. A draw added or moved
  // changes every tile after it in the tests that share the generator.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  STileSpec t;
  t.name = "random";
  // The draw stays below 1, so truncation gives 0, 1 or 2. In the same way the factor 39 below
  // gives 0 to 38, hence 4 to 42 columns and rows, and the factor 10 gives 0 to 9 strays.
  t.nMode = static_cast<std::int32_t>(unit(rng) * 3);
  t.nCols = 4 + static_cast<std::int32_t>(unit(rng) * 39);
  t.nRows = 4 + static_cast<std::int32_t>(unit(rng) * 39);
  t.dPitch = 10 + unit(rng) * 20;
  t.dRotation = -45 + unit(rng) * 90;
  // Each of the two lies between -0.05 and 0.05, so their absolute values together reach at most
  // 0.1.
  t.dKx = (unit(rng) - 0.5) * 0.1;
  t.dKy = (unit(rng) - 0.5) * 0.1;
  t.dNoise = 0.1 + unit(rng) * 0.2;
  t.dDead = unit(rng) * 0.03;
  t.nStrays = static_cast<std::int32_t>(unit(rng) * 10);
  t.dDistortion = unit(rng) * 0.02;
  t.nSeed = nSeed;
  return t;
}

// Text for SCOPED_TRACE. The seed equals the loop's counter, so it also tells how many tiles to
// draw from the test's own generator to arrive at the failing one.
std::string Describe(const STileSpec& t) {
  std::ostringstream os;
  os << "mode " << t.nMode << ", " << t.nCols << " x " << t.nRows << ", pitch " << t.dPitch << ", "
     << t.dRotation << " degrees, perspective " << t.dKx << ", " << t.dKy << ", seed " << t.nSeed;
  return os.str();
}

TEST(LatticeRandomTiles, AssembleWithEverySpotInItsCell) {
  std::mt19937 rng(12345);
  for (std::uint32_t n = 1; n <= 150; ++n) {
    const STileSpec t = RandomTile(rng, n);
    // The trace is attached to failures inside ExpectTruth as well, which knows nothing of the
    // tile's parameters.
    SCOPED_TRACE(Describe(t));
    const STile tile = CTileMaker(t).Make();
    grid::SLatticeCells out;
    ASSERT_TRUE(grid::AssembleFromLattice(tile.centres, t.nMode, t.nCols, t.nRows, &out))
        << out.strWhy;
    ExpectTruth(tile, out);
  }
}

// A dark edge line leaves the tile's place open: never assembled, always
// with the pattern reported.
TEST(LatticeRandomTiles, WithAnEdgeLineDarkNoneAssembles) {
  std::mt19937 rng(777);
  for (std::uint32_t n = 1; n <= 150; ++n) {
    STileSpec t = RandomTile(rng, n);
    // The remainder of n picks the edge: 0 the left column, 1 the right column, 2 the top row, 3
    // the bottom row. The trace prints the same number.
    if (n % 4 < 2) t.nDarkCol = n % 4 == 0 ? 0 : t.nCols - 1;
    if (n % 4 >= 2) t.nDarkRow = n % 4 == 2 ? 0 : t.nRows - 1;
    SCOPED_TRACE(Describe(t) + ", dark edge " + std::to_string(n % 4));
    const STile tile = CTileMaker(t).Make();
    grid::SLatticeCells out;
    EXPECT_FALSE(grid::AssembleFromLattice(tile.centres, t.nMode, t.nCols, t.nRows, &out));
    EXPECT_EQ(out.nPatternMode, t.nMode) << out.strWhy;
  }
}

TEST(Lattice, UnusableArgumentsFailWithAReason) {
  const STile tile = CTileMaker(Spec("small", 0, 6, 4, 24, 10, 0.0, 0.0)).Make();
  grid::SLatticeCells out;
  // With nowhere to put a reason, a null output must simply return false.
  EXPECT_FALSE(grid::AssembleFromLattice(tile.centres, 0, 6, 4, nullptr));
  struct SCase {
    std::vector<cv::Point2f> centres;
    std::int32_t nMode, nCols, nRows;
  };
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  // One fault per case: no centres, three of the four spots of a 2 x 2 tile, centres that are not
  // numbers, centres all in one place, modes outside 0 to 2, sizes that are zero or negative, and
  // a size whose cell count, 2 to the power 40, does not fit in 32 bits.
  const std::vector<SCase> cases = {
      {{}, 0, 6, 4},
      {{{0, 0}, {24, 0}, {0, 24}}, 0, 2, 2},
      {std::vector<cv::Point2f>(20, {kNan, 5.0f}), 0, 5, 4},
      {std::vector<cv::Point2f>(24, {100.0f, 100.0f}), 0, 6, 4},
      {tile.centres, 3, 6, 4},
      {tile.centres, -1, 6, 4},
      {tile.centres, 0, 0, 4},
      {tile.centres, 0, 6, -4},
      {tile.centres, 0, 1 << 20, 1 << 20},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.centres.size() << " spots, mode " << c.nMode << ", "
                                    << c.nCols << " x " << c.nRows);
    // The same output object serves all cases, so the check on its cells also shows that the
    // result of an earlier case, with another number of centres, has been replaced.
    EXPECT_FALSE(grid::AssembleFromLattice(c.centres, c.nMode, c.nCols, c.nRows, &out));
    EXPECT_FALSE(out.strWhy.empty());
    EXPECT_EQ(out.cell, std::vector<std::int32_t>(c.centres.size(), -1));
  }
}

TEST(Lattice, NonFiniteCentresGetNoCellAndTheRestAssemble) {
  STile tile = CTileMaker(Spec("with holes", 1, 12, 8, 20, 18, 0.02, 0.02)).Make();
  const float kInf = std::numeric_limits<float>::infinity();
  for (const cv::Point2f p :
       {cv::Point2f(std::nanf(""), 10.0f), cv::Point2f(kInf, 0.0f), cv::Point2f(3.0f, -kInf)}) {
    // Each insertion at index 7 pushes the earlier ones on, so the three end up at 9, 8 and 7,
    // amid real spots. Were the results numbered by finite centres only, the spots after them
    // would be off by three and ExpectTruth would report them.
    tile.centres.insert(tile.centres.begin() + 7, p);
    tile.cell.insert(tile.cell.begin() + 7, -1);
    tile.slot.insert(tile.slot.begin() + 7, 0);
  }
  grid::SLatticeCells out;
  ASSERT_TRUE(grid::AssembleFromLattice(tile.centres, 1, 12, 8, &out)) << out.strWhy;
  ExpectTruth(tile, out);
}

TEST(Lattice, TheSameInputGivesTheSameOutput) {
  STileSpec t = With(Spec("twice", 2, 24, 16, 14, 33, 0.04, -0.03), kDeadAndStrays(0.03, 12, 21));
  // Doubles and strays compete for lattice points, which is where a result depending on chance or
  // on leftover state would be most likely to show.
  t.nDoubles = 4;
  const STile tile = CTileMaker(t).Make();
  grid::SLatticeCells first, second;
  ASSERT_TRUE(grid::AssembleFromLattice(tile.centres, 2, 24, 16, &first)) << first.strWhy;
  ASSERT_TRUE(grid::AssembleFromLattice(tile.centres, 2, 24, 16, &second));
  EXPECT_EQ(first.cell, second.cell);
  EXPECT_EQ(first.slot, second.slot);
}

// Rendered photos through the detection: each detected spot's cell and
// slot are those of the truth's spot it sits on.
struct SRenderedCase {
  // Used unchanged as the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::int32_t nMode;
  double dRotation;
  double dKx, dKy;
  std::int32_t nDead, nStrays;
  std::uint64_t nSeed;
};
void PrintTo(const SRenderedCase& c, std::ostream* os) { *os << c.name; }

class LatticeRendered : public ::testing::TestWithParam<SRenderedCase> {};

// Gives back the reference when the test ends by any way, including an ASSERT that returns early.
// The pointer starts as null so that a failed creation leaves nothing to release.
class CProcessHolder {
 public:
  ~CProcessHolder() {
    if (p != nullptr) p->Release();
  }
  IImageProcess* p = nullptr;
};

TEST_P(LatticeRendered, DetectedSpotsLandInTheirCells) {
  const SRenderedCase& c = GetParam();
  SRenderParams p;
  p.nCols = 20;
  p.nRows = 12;
  p.nMode = c.nMode;
  p.dPitch = 24;
  p.dRotation = c.dRotation;
  p.dPerspX = c.dKx;
  p.dPerspY = c.dKy;
  p.nDead = c.nDead;
  p.nStrays = c.nStrays;
  p.nSeed = c.nSeed;
  SRenderTruth truth;
  std::vector<std::uint16_t> samples;
  std::string err;
  ASSERT_TRUE(RenderPhoto(p, &truth, &samples, &err)) << err;
  const size_t stride = Stride48(truth.nWidth);
  std::vector<std::uint8_t> rows(stride * static_cast<size_t>(truth.nHeight), 0);
  for (std::int32_t y = 0; y < truth.nHeight; ++y) {
    // The target offset counts bytes and the source offset counts 16-bit samples, three to a
    // pixel, so a row is width * 6 bytes. At width 1000, row 2 begins at sample 6000. Bytes of the
    // stride beyond the pixels keep the zeros of the vector.
    std::memcpy(rows.data() + stride * static_cast<size_t>(y),
                samples.data() + static_cast<size_t>(y) * static_cast<size_t>(truth.nWidth) * 3,
                static_cast<size_t>(truth.nWidth) * 6);
  }
  std::uint8_t options[48] = {};
  // Declared after rows, so it is destroyed first and the process is released while the pixel
  // buffer still exists.
  CProcessHolder holder;
  ASSERT_EQ(CreateImageProcess(&holder.p, nullptr, rows.data(), truth.nWidth, truth.nHeight, 0,
                               c.nMode, p.nCols, p.nRows, 0, nullptr, 0, options, nullptr),
            S_OK);
  ASSERT_EQ(holder.p->Detect(), S_OK);
  const CProcessState& s = *dynamic_cast<CImageProcessBase*>(holder.p);

  STile tile;
  std::int32_t nMatched = 0;
  for (const auto& spot : s.m_arrSpots) {
    // Each detected spot starts as a stray and keeps -1 unless a lit spot of the truth lies close
    // to it.
    tile.centres.push_back(spot->ptCenter);
    tile.cell.push_back(-1);
    tile.slot.push_back(0);
    for (size_t k = 0; k < truth.cells.size(); ++k) {
      if (!truth.cells[k].bLit) continue;
      for (std::uint8_t sl = 0; sl < truth.cells[k].spots.size(); ++sl) {
        const SRenderSpot& t = truth.cells[k].spots[sl];
        // The limit is 4 pixels at pitch 24. Neighbouring spots are about 17 pixels apart even in
        // the two-spot modes, before perspective, so a centre cannot be close to two of them.
        if (std::hypot(t.x - spot->ptCenter.x, t.y - spot->ptCenter.y) < p.dPitch / 6) {
          // The index in truth.cells is taken as the cell's number, so that list must be in the
          // order c + r * nCols that the assembly uses.
          tile.cell.back() = static_cast<std::int32_t>(k);
          tile.slot.back() = sl;
          ++nMatched;
        }
      }
    }
  }
  std::int32_t nLit = 0;
  for (const SRenderCell& cell : truth.cells)
    nLit += cell.bLit ? static_cast<std::int32_t>(cell.spots.size()) : 0;
  // Stops when the matches do not add up to the lit spots, so a miss by the detection is not
  // reported as a fault of the assembly.
  ASSERT_EQ(nMatched, nLit) << "the detection is not what this test is about";
  grid::SLatticeCells out;
  ASSERT_TRUE(grid::AssembleFromLattice(tile.centres, c.nMode, p.nCols, p.nRows, &out))
      << out.strWhy;
  ExpectTruth(tile, out);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, LatticeRendered,
    ::testing::Values(SRenderedCase{"mode0_15deg", 0, 15, 0.04, 0.02, 4, 3, 31},
                      SRenderedCase{"mode1_minus12deg", 1, -12, 0.03, -0.03, 3, 3, 32},
                      SRenderedCase{"mode2_35deg", 2, 35, -0.02, 0.04, 3, 3, 33}),
    [](const ::testing::TestParamInfo<SRenderedCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
