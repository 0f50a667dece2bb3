// Perspective compensation: the plane fit, the corner LED search, the
// brightness factors and the rectification into grid units.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "detect/Perspective.h"

using namespace detect;

namespace {

// A full grid whose LED (c, r) sits at H * (c, r) in the image, X = 1,
// Y = 2, Z = 3, every cell filled.
void FillGrid(CProcessState& s, int cols, int rows, const cv::Matx33d& H) {
  s.m_nCols = cols;
  s.m_nRows = rows;
  s.m_arrCells.assign(static_cast<size_t>(cols) * rows, nullptr);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const cv::Vec3d p = H * cv::Vec3d(c, r, 1.0);
      auto spot = std::make_unique<SLedPointInfo>();
      spot->ptCenter = spot->ptPos = cv::Point2f(static_cast<float>(p[0] / p[2]),
                                                  static_cast<float>(p[1] / p[2]));
      spot->dX = 1.0;
      spot->dY = 2.0;
      spot->dZ = 3.0;
      s.m_arrCells[static_cast<size_t>(c + r * cols)] = spot.get();
      s.m_arrSpots.push_back(std::move(spot));
    }
  }
}

SLedPointInfo* CellAt(CProcessState& s, int c, int r) {
  return s.m_arrCells[static_cast<size_t>(c + r * s.m_nCols)];
}

cv::Matx33d Scale(double pitch, double x0, double y0) {
  return cv::Matx33d(pitch, 0.0, x0, 0.0, pitch, y0, 0.0, 0.0, 1.0);
}

// The top of the tile is farther from the camera than its bottom.
const cv::Matx33d kKeystone(20.0, 0.0, 300.0, 0.0, 20.0, 200.0, 0.0, -0.004, 1.0);

}  // namespace

TEST(PerspectivePlane, FitsTheTotalLeastSquaresPlane) {
  struct {
    const char* name;
    std::vector<cv::Vec3f> pts;
  } cases[] = {
      {"tilted", {{0, 0, 1}, {4, 0, 9}, {0, 2, 7}, {4, 2, 15}, {2, 1, 8}}},  // z = 2x + 3y + 1
      {"level", {{0, 0, 5}, {9, 0, 5}, {0, 7, 5}, {9, 7, 5}}},
  };
  for (const auto& k : cases) {
    cv::Mat M(static_cast<int>(k.pts.size()), 3, CV_32F);
    for (int i = 0; i < M.rows; ++i) {
      for (int j = 0; j < 3; ++j) M.at<float>(i, j) = k.pts[static_cast<size_t>(i)][j];
    }
    std::vector<float> out;
    ASSERT_TRUE(FitPlane(M, out)) << k.name;
    ASSERT_EQ(out.size(), 4u);
    EXPECT_NEAR(std::hypot(out[0], out[1], out[2]), 1.0, 1e-5) << k.name;
    for (const cv::Vec3f& p : k.pts) {
      EXPECT_NEAR(out[0] * p[0] + out[1] * p[1] + out[2] * p[2], out[3], 1e-4) << k.name;
    }
  }
  std::vector<float> out;
  EXPECT_FALSE(FitPlane(cv::Mat(4, 3, CV_64F, cv::Scalar(1.0)), out));
  EXPECT_FALSE(FitPlane(cv::Mat(), out));
}

TEST(PerspectiveCompensation, ThousandSpotsDoNothing) {
  CProcessState s;
  FillGrid(s, 40, 25, kKeystone);
  const cv::Point2f before = CellAt(s, 3, 4)->ptPos;
  EXPECT_EQ(CompensatePerspective(s), 1);
  EXPECT_EQ(CellAt(s, 3, 4)->ptPos, before);
  EXPECT_EQ(CellAt(s, 3, 4)->dY, 2.0);
}

// All four sides span q grid steps per image pixel: the plane is level and
// every LED is multiplied by q^2.236, the exponent and the factor held as
// floats. At q = 4 the exponent 2.236 taken as a double, or a factor kept in
// double, would give a different value.
TEST(PerspectiveCompensation, LevelPlaneMultipliesByTheRatioToThePower) {
  for (const double q : {2.0, 4.0}) {
    CProcessState s;
    FillGrid(s, 41, 30, Scale(1.0 / q, 100.0, 80.0));
    EXPECT_EQ(CompensatePerspective(s), 0) << q;
    const double f = static_cast<float>(std::pow(q, static_cast<double>(2.236f)));
    for (int r = 0; r < 30; r += 7) {
      for (int c = 0; c < 41; c += 5) {
        EXPECT_EQ(CellAt(s, c, r)->dX, 1.0 * f) << q << ": " << c << "," << r;
        EXPECT_EQ(CellAt(s, c, r)->dY, 2.0 * f) << q << ": " << c << "," << r;
        EXPECT_EQ(CellAt(s, c, r)->dZ, 3.0 * f) << q << ": " << c << "," << r;
      }
    }
  }
}

// Under a keystone the rows that look denser get the larger factor, and
// afterwards every LED's ptPos is its cell position.
TEST(PerspectiveCompensation, KeystoneScalesDenserRowsMoreAndRectifies) {
  CProcessState s;
  FillGrid(s, 40, 30, kKeystone);
  EXPECT_EQ(CompensatePerspective(s), 0);
  EXPECT_GT(CellAt(s, 20, 0)->dY, CellAt(s, 20, 15)->dY);
  EXPECT_GT(CellAt(s, 20, 15)->dY, CellAt(s, 20, 29)->dY);
  double worst = 0.0;
  for (int r = 0; r < 30; ++r) {
    for (int c = 0; c < 40; ++c) {
      const cv::Point2f p = CellAt(s, c, r)->ptPos;
      worst = std::max(worst, std::max(std::fabs(static_cast<double>(p.x) - c),
                                       std::fabs(static_cast<double>(p.y) - r)));
    }
  }
  EXPECT_LT(worst, 1e-3);
}

// The top-left cell is empty: the corner LED is the first occupied cell of
// diagonal 1 in order of increasing column, (0, 1), which then maps exactly
// onto its cell although its position is off the regular grid.
TEST(PerspectiveCompensation, CornerSearchWalksTheDiagonals) {
  CProcessState s;
  FillGrid(s, 40, 30, Scale(10.0, 50.0, 50.0));
  s.m_arrCells[0] = nullptr;
  SLedPointInfo* p01 = CellAt(s, 0, 1);
  SLedPointInfo* p10 = CellAt(s, 1, 0);
  p01->ptPos += cv::Point2f(3.0f, -2.0f);
  p10->ptPos += cv::Point2f(-2.5f, 4.0f);
  EXPECT_EQ(CompensatePerspective(s), 0);
  EXPECT_NEAR(p01->ptPos.x, 0.0, 1e-4);
  EXPECT_NEAR(p01->ptPos.y, 1.0, 1e-4);
  EXPECT_GT(std::fabs(p10->ptPos.x - 1.0f) + std::fabs(p10->ptPos.y), 0.1);
  // The three full corners are found on diagonal 0.
  EXPECT_NEAR(CellAt(s, 39, 0)->ptPos.x, 39.0, 1e-4);
  EXPECT_NEAR(CellAt(s, 0, 29)->ptPos.y, 29.0, 1e-4);
  EXPECT_NEAR(CellAt(s, 39, 29)->ptPos.x, 39.0, 1e-4);
  EXPECT_NEAR(CellAt(s, 39, 29)->ptPos.y, 29.0, 1e-4);
}

// Without four different corner LEDs, or with corner LEDs that span no
// quadrilateral in ptPos, positions stay; the result is still 0.
TEST(PerspectiveCompensation, DegenerateCornersChangeNothingTheyCannotSupport) {
  struct {
    const char* name;
    int keepCells;       // cells left occupied, from the first one
    bool bSamePosition;  // every spot at one ptPos
    bool bScaled;        // whether the values may change
  } cases[] = {
      {"no occupied cell", 0, false, false},
      {"one occupied cell serves all four corners", 1, false, false},
      {"corner LEDs at one position", -1, true, true},
  };
  for (const auto& k : cases) {
    CProcessState s;
    FillGrid(s, 40, 30, Scale(10.0, 50.0, 50.0));
    if (k.keepCells >= 0) {
      for (size_t i = static_cast<size_t>(k.keepCells); i < s.m_arrCells.size(); ++i) {
        s.m_arrCells[i] = nullptr;
      }
    }
    if (k.bSamePosition) {
      for (auto& p : s.m_arrSpots) p->ptPos = cv::Point2f(7.0f, 9.0f);
    }
    std::vector<cv::Point2f> before;
    for (auto& p : s.m_arrSpots) before.push_back(p->ptPos);
    EXPECT_EQ(CompensatePerspective(s), 0) << k.name;
    for (size_t i = 0; i < before.size(); ++i) {
      ASSERT_EQ(s.m_arrSpots[i]->ptPos, before[i]) << k.name << " spot " << i;
    }
    if (!k.bScaled) {
      EXPECT_EQ(s.m_arrSpots[0]->dY, 2.0) << k.name;
    }
  }
}

// A strong keystone on a flat grid: the plane falls below zero towards the
// bottom rows, whose LEDs keep their values; the top rows are scaled.
TEST(PerspectiveCompensation, CellsWithoutPositivePlaneValueKeepTheirValues) {
  CProcessState s;
  FillGrid(s, 400, 6, Scale(1.0, 0.0, 0.0));
  const cv::Point2f U[4] = {{0, 0}, {133, 0}, {-332.5f, 300}, {465.5f, 300}};
  const int corner[4][2] = {{0, 0}, {399, 0}, {0, 5}, {399, 5}};
  for (int k = 0; k < 4; ++k) CellAt(s, corner[k][0], corner[k][1])->ptCenter = U[k];
  EXPECT_EQ(CompensatePerspective(s), 0);
  for (int c = 0; c < 400; c += 37) {
    EXPECT_EQ(CellAt(s, c, 5)->dY, 2.0) << c;
    EXPECT_GT(CellAt(s, c, 0)->dY, 2.0) << c;
    EXPECT_TRUE(std::isfinite(CellAt(s, c, 0)->dY)) << c;
  }
  for (auto& p : s.m_arrSpots) ASSERT_TRUE(std::isfinite(p->dX) && std::isfinite(p->dZ));
}
