// The lattice fit: a tile seen through a perspective and a lens's
// distortion is fitted exactly, LEDs in wrong cells stand out instead of
// bending it, and tiles of one row still get a lattice.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "imageprocess/LatticeFit.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A tile of pitch px per cell, rotated, in perspective (w = 1 + kx xn + ky
// yn over coordinates normalised to the half tile) and with a radial
// distortion k1 (r' = r (1 + k1 r^2), r in half diagonals).
struct STileView {
  double pitch = 24, degrees = 0, kx = 0, ky = 0, k1 = 0;
  std::int32_t cols = 40, rows = 24;
  cv::Point2d Image(cv::Point2d g) const {
    const double hx = cols * pitch / 2, hy = rows * pitch / 2;
    double u = (g.x - (cols - 1) / 2.0) * pitch, v = (g.y - (rows - 1) / 2.0) * pitch;
    const double w = 1 + kx * u / hx + ky * v / hy;
    u /= w;
    v /= w;
    const double r2 = (u * u + v * v) / (hx * hx + hy * hy);
    u *= 1 + k1 * r2;
    v *= 1 + k1 * r2;
    const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
    return {1000 + u * c + v * s, 800 - u * s + v * c};
  }
  std::vector<SLatticePoint> Points() const {
    std::vector<SLatticePoint> pts;
    for (std::int32_t r = 0; r < rows; ++r)
      for (std::int32_t c = 0; c < cols; ++c) pts.push_back({{double(c), double(r)}, Image({double(c), double(r)})});
    return pts;
  }
};

TEST(LatticeFit, PerspectiveAndDistortionAreFittedAndInverted) {
  const STileView views[] = {
      {24, 0, 0, 0, 0},        {24, 12, 0.06, 0.04, 0},  {10, -40, 0.05, -0.03, 0.01},
      {34, 1, 0.05, 0.03, -0.02}, {24, 25, 0, 0.08, 0.005, 160, 100},
  };
  for (const STileView& t : views) {
    CLatticeFit fit;
    ASSERT_TRUE(fit.Fit(t.Points(), t.cols, t.rows)) << t.degrees;
    double worst = 0;
    for (const SLatticePoint& p : t.Points()) worst = std::max(worst, fit.Residual(p.ptCell, p.ptImage));
    // A perspective is a homography; a lens's distortion the cubic takes up
    // to a few hundredths of a pitch.
    EXPECT_LT(worst, t.k1 == 0 ? 1e-6 : 0.05) << t.degrees;
    // Between the LEDs and one line beyond the tile the map still holds.
    for (const cv::Point2d g : {cv::Point2d(-1, -1), cv::Point2d(t.cols, 3.5), cv::Point2d(10.5, t.rows)}) {
      EXPECT_LT(cv::norm(fit.Map(g) - t.Image(g)) / t.pitch, 0.1) << t.degrees;
      EXPECT_LT(cv::norm(fit.Unmap(t.Image(g)) - g), 0.05) << t.degrees;
    }
    const cv::Point2d centre((t.cols - 1) / 2.0, (t.rows - 1) / 2.0);
    EXPECT_NEAR(fit.Pitch(centre), t.pitch, 0.05 * t.pitch) << t.degrees;
    const cv::Point2d step = fit.ColumnStep(centre);
    EXPECT_NEAR(std::atan2(-step.y, step.x) * 180 / kPi, t.degrees, 1.0);
  }
}

// A quarter of the LEDs in other cells (a block shifted by two columns, and
// scattered LEDs one cell off): each of them shows a residual of a pitch or
// more, every other LED stays on its point.
TEST(LatticeFit, LedsInWrongCellsShowAsResidualsWithoutBendingTheLattice) {
  const STileView t{24, 12, 0.04, 0.03, 0};
  std::vector<SLatticePoint> pts = t.Points();
  std::vector<bool> wrong(pts.size(), false);
  std::mt19937 rng(5);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const cv::Point2d g = pts[i].ptCell;
    if (g.x >= 30 && g.y < 6) {
      pts[i].ptImage = t.Image(g + cv::Point2d(2, 0));
      wrong[i] = true;
    } else if (rng() % 6 == 0) {
      pts[i].ptImage = t.Image(g + cv::Point2d(rng() % 2 ? 1 : -1, rng() % 2 ? 1 : 0));
      wrong[i] = true;
    }
  }
  CLatticeFit fit;
  ASSERT_TRUE(fit.Fit(pts, t.cols, t.rows));
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double r = fit.Residual(pts[i].ptCell, pts[i].ptImage);
    if (wrong[i]) {
      EXPECT_GT(r, 0.9) << pts[i].ptCell;
    } else {
      EXPECT_LT(r, 0.02) << pts[i].ptCell;
    }
  }
}

TEST(LatticeFit, OneRowOrColumnGetsAPerpendicularLattice) {
  for (const bool bRow : {true, false}) {
    STileView t{20, 10, 0, 0, 0, bRow ? 30 : 1, bRow ? 1 : 30};
    CLatticeFit fit;
    ASSERT_TRUE(fit.Fit(t.Points(), t.cols, t.rows)) << bRow;
    // One row below the row lies a pitch away, perpendicular to it.
    const cv::Point2d g(bRow ? 4 : 0, bRow ? 0 : 4);
    const cv::Point2d down = fit.Map(g + cv::Point2d(0, 1)) - fit.Map(g);
    const cv::Point2d right = fit.Map(g + cv::Point2d(1, 0)) - fit.Map(g);
    EXPECT_NEAR(cv::norm(down), 20, 0.01) << bRow;
    EXPECT_NEAR(cv::norm(right), 20, 0.01) << bRow;
    EXPECT_NEAR(down.dot(right), 0, 0.01) << bRow;
    EXPECT_GT(right.x * down.y - right.y * down.x, 0) << bRow;
  }
}

TEST(LatticeFit, TooFewOrCollinearPointsGiveNoLattice) {
  const STileView t;
  std::vector<SLatticePoint> pts = t.Points();
  CLatticeFit fit;
  EXPECT_FALSE(fit.Fit({pts.begin(), pts.begin() + 3}, t.cols, t.rows));
  // A whole row of a tile that has 24.
  EXPECT_FALSE(fit.Fit({pts.begin(), pts.begin() + t.cols}, t.cols, t.rows));
  EXPECT_FALSE(fit.Usable());
  EXPECT_TRUE(fit.Fit(pts, t.cols, t.rows));
  EXPECT_TRUE(fit.Usable());
}

// Large tiles are fitted on a sample: the same points give the same
// lattice, and it is as good as a full fit.
TEST(LatticeFit, LargeTilesFitTheSameEachTime) {
  const STileView t{24, 1, 0.05, 0.03, 0.002, 320, 200};
  const std::vector<SLatticePoint> pts = t.Points();
  CLatticeFit a, b;
  ASSERT_TRUE(a.Fit(pts, t.cols, t.rows));
  ASSERT_TRUE(b.Fit(pts, t.cols, t.rows));
  double worst = 0;
  for (const SLatticePoint& p : pts) {
    EXPECT_EQ(a.Map(p.ptCell), b.Map(p.ptCell));
    worst = std::max(worst, a.Residual(p.ptCell, p.ptImage));
  }
  EXPECT_LT(worst, 0.05);
}

}  // namespace
