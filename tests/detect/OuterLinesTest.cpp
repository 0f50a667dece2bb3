// Outer line fitting: the single-precision geometry, hull side merging,
// pairing of opposite sides, corner classification and the rectification
// of large grids into grid units.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detect/OuterLines.h"

using namespace detect;

namespace {

constexpr double kPi = 3.141592653589793;

CLine LineOf(int xA, int yA, int xB, int yB) {
  return CSegment::From({xA, yA}, {xB, yB}).line;
}

// Hull points of pts in the order the fitting uses.
std::vector<cv::Point> HullOf(const std::vector<cv::Point>& pts) {
  std::vector<int> idx;
  cv::convexHull(pts, idx, true, false);
  std::vector<cv::Point> hull;
  for (int i : idx) hull.push_back(pts[static_cast<size_t>(i)]);
  return hull;
}

// A grid of cols x rows spots whose (c, r) lands at H * (c, r) in pixels.
void AddGrid(CProcessState& s, int cols, int rows, const cv::Matx33d& H) {
  s.m_nCols = cols;
  s.m_nRows = rows;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const cv::Vec3d p = H * cv::Vec3d(c, r, 1.0);
      auto spot = std::make_unique<SLedPointInfo>();
      spot->ptCenter = spot->ptPos = cv::Point2f(static_cast<float>(p[0] / p[2]),
                                                  static_cast<float>(p[1] / p[2]));
      s.m_arrSpots.push_back(std::move(spot));
    }
  }
}

cv::Matx33d Similarity(double degrees, double pitch, double x0, double y0) {
  const double a = degrees * kPi / 180.0;
  return cv::Matx33d(pitch * std::cos(a), -pitch * std::sin(a), x0,  //
                     pitch * std::sin(a), pitch * std::cos(a), y0,   //
                     0.0, 0.0, 1.0);
}

bool SameCorners(std::vector<cv::Point2f> a, std::vector<cv::Point2f> b, float tol) {
  if (a.size() != b.size()) return false;
  auto less = [](cv::Point2f p, cv::Point2f q) { return p.x + 3 * p.y < q.x + 3 * q.y; };
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::fabs(a[i].x - b[i].x) > tol || std::fabs(a[i].y - b[i].y) > tol) return false;
  }
  return true;
}

}  // namespace

TEST(OuterLinesGeometry, SegmentCoefficientsKeepLargeProductsExact) {
  const CSegment s = CSegment::From({2, 3}, {7, 11});
  EXPECT_EQ(s.line.a, 8.0f);
  EXPECT_EQ(s.line.b, -5.0f);
  EXPECT_EQ(s.line.c, -1.0f);
  // 4098 * 4099 - 4097 * 4101 = -4095, though neither product fits a float.
  EXPECT_EQ(CSegment::From({4097, 4098}, {4099, 4101}).line.c, -4095.0f);
}

TEST(OuterLinesGeometry, SlopeAngleLengthIntersection) {
  const CLine horizontal = LineOf(0, 5, 10, 5);
  const CLine vertical = LineOf(3, 0, 3, 10);
  EXPECT_EQ(Slope(vertical), FLT_MAX);
  EXPECT_NEAR(Angle(horizontal, vertical), 90.0, 1e-5);
  EXPECT_NEAR(Angle(vertical, horizontal), 90.0, 1e-5);
  EXPECT_NEAR(Angle(horizontal, LineOf(0, 0, 10, 10)), 45.0, 1e-5);
  // Equal slopes are one degree apart, never zero.
  EXPECT_EQ(Angle(LineOf(0, 0, 10, 4), LineOf(5, 1, 15, 5)), 1.0);
  EXPECT_EQ(Angle(vertical, LineOf(8, 2, 8, 40)), 1.0);

  EXPECT_EQ(Length(CSegment::From({1, 1}, {4, 5})), 5.0f);
  EXPECT_EQ(Length(CSegment::From({4, 5}, {4, 5})), 0.0f);

  cv::Point2f pt(-1.0f, -1.0f);
  ASSERT_TRUE(Intersect(horizontal, vertical, &pt));
  EXPECT_EQ(pt, cv::Point2f(3.0f, 5.0f));
  ASSERT_TRUE(Intersect(LineOf(0, 0, 10, 10), LineOf(0, 10, 10, 0), &pt));
  EXPECT_EQ(pt, cv::Point2f(5.0f, 5.0f));
  pt = cv::Point2f(-1.0f, -1.0f);
  EXPECT_FALSE(Intersect(LineOf(0, 0, 10, 4), LineOf(5, 1, 15, 5), &pt));
  EXPECT_FALSE(Intersect(horizontal, LineOf(0, 9, 4, 9), &pt));
  EXPECT_FALSE(Intersect(vertical, LineOf(8, 2, 8, 40), &pt));
  EXPECT_EQ(pt, cv::Point2f(-1.0f, -1.0f));
}

// A 200 x 100 rectangle whose top side is split at (100, 0) into two hull
// sides; the second half's direction is set to the given slope.
TEST(OuterLinesMerge, TurnOfFiveDegreesMergesAndAbove) {
  const float tan5 = static_cast<float>(std::tan(5.0 * kPi / 180.0));
  struct {
    const char* name;
    float slope;
    size_t merged;
  } cases[] = {
      // The float just below tan(5 deg) is the last slope whose angle,
      // computed in single precision, does not exceed 5 degrees.
      {"5 degrees", std::nextafter(tan5, 0.0f), 4},
      {"5.01 degrees", static_cast<float>(std::tan(5.01 * kPi / 180.0)), 5},
      {"straight", 0.0f, 4},
  };
  for (const auto& k : cases) {
    std::vector<CSegment> sides = {
        CSegment::From({0, 0}, {100, 0}), CSegment::From({100, 0}, {200, 0}),
        CSegment::From({200, 0}, {200, 100}), CSegment::From({200, 100}, {0, 100}),
        CSegment::From({0, 100}, {0, 0})};
    sides[1].line = {-k.slope, 1.0f, 0.0f};  // slope -a/b
    ASSERT_NEAR(Angle(sides[0].line, sides[1].line),
                k.slope == 0.0f ? 1.0 : std::atan(k.slope) * 180.0 / kPi, 1e-5)
        << k.name;
    const std::vector<CSegment> merged = MergeHullSides(sides);
    ASSERT_EQ(merged.size(), k.merged) << k.name;
    EXPECT_EQ(merged[0].A, cv::Point(0, 0)) << k.name;
    EXPECT_EQ(merged[0].B, k.merged == 4 ? cv::Point(200, 0) : cv::Point(100, 0)) << k.name;
  }
}

TEST(OuterLinesMerge, RunOpenAtTheWrapJoinsTheFirstSide) {
  // Hull point 0 lies in the middle of the bottom side.
  const std::vector<cv::Point> pts = {{50, 100}, {0, 100}, {0, 0}, {100, 0}, {100, 100}};
  std::vector<CSegment> sides;
  for (size_t i = 0; i < pts.size(); ++i) {
    sides.push_back(CSegment::From(pts[i], pts[(i + 1) % pts.size()]));
  }
  const std::vector<CSegment> merged = MergeHullSides(sides);
  ASSERT_EQ(merged.size(), 4u);
  // The first merged side now starts at (0, 100); the bottom side, joined
  // across hull point 0, comes last.
  EXPECT_EQ(merged[0].A, cv::Point(0, 100));
  EXPECT_EQ(merged.back().A, cv::Point(100, 100));
  EXPECT_EQ(merged.back().B, cv::Point(0, 100));
}

// Hulls that do not yield two pairs of opposite sides give no corners.
TEST(OuterLinesCorners, HullsWithoutTwoPairsFail) {
  std::vector<cv::Point> circle;  // every turn 3 degrees: all sides merge
  for (int i = 0; i < 120; ++i) {
    const double a = i * 3.0 * kPi / 180.0;
    circle.push_back({static_cast<int>(std::lround(5000 + 4000 * std::cos(a))),
                      static_cast<int>(std::lround(5000 + 4000 * std::sin(a)))});
  }
  // A teardrop: one sharp apex, an arc of 3 degree turns elsewhere, so the
  // whole outline merges into one side.
  std::vector<cv::Point> teardrop = {{5000, -15000}};
  for (int i = 0; i <= 80; ++i) {
    const double a = (60.0 + i * 3.0) * kPi / 180.0;
    teardrop.push_back({static_cast<int>(std::lround(5000 + 10000 * std::sin(a))),
                        static_cast<int>(std::lround(5000 - 10000 * std::cos(a)))});
  }
  const std::vector<cv::Point> triangle = {{0, 0}, {100, 0}, {50, 80}};
  std::vector<cv::Point> octagon;  // four pairs of opposite sides
  for (int i = 0; i < 8; ++i) {
    const double a = (22.5 + i * 45.0) * kPi / 180.0;
    octagon.push_back({static_cast<int>(std::lround(5000 + 4000 * std::cos(a))),
                       static_cast<int>(std::lround(5000 + 4000 * std::sin(a)))});
  }
  struct {
    const char* name;
    std::vector<cv::Point> pts;
  } cases[] = {{"circle", circle}, {"teardrop", teardrop}, {"triangle", triangle},
               {"octagon", octagon}};
  for (const auto& k : cases) {
    std::vector<cv::Point2f> corners;
    EXPECT_FALSE(FindCorners(HullOf(k.pts), corners)) << k.name;
    EXPECT_TRUE(corners.empty()) << k.name;
  }
  std::vector<CSegment> sides;
  const std::vector<cv::Point> hull = HullOf(teardrop);
  for (size_t i = 0; i < hull.size(); ++i) {
    sides.push_back(CSegment::From(hull[i], hull[(i + 1) % hull.size()]));
  }
  EXPECT_TRUE(MergeHullSides(sides).empty());
}

TEST(OuterLinesCorners, RectanglePairsOppositeSides) {
  // Four hull sides M0..M3 from hull point i to i + 1: partners 0-2 and
  // 1-3, lines M0, M2, M1, M3, corners M0^M1, M0^M3, M2^M1, M2^M3.
  const std::vector<cv::Point> hull = {{10, 20}, {10, 80}, {150, 80}, {150, 20}};
  std::vector<cv::Point2f> corners;
  ASSERT_TRUE(FindCorners(hull, corners));
  const std::vector<cv::Point2f> expected = {{10, 80}, {10, 20}, {150, 80}, {150, 20}};
  EXPECT_EQ(corners, expected);
}

TEST(OuterLinesCorners, CutCornersStillGiveTheGridCorners) {
  const std::vector<cv::Point2f> rect = {{0, 0}, {400, 0}, {0, 300}, {400, 300}};
  struct {
    const char* name;
    std::vector<cv::Point> pts;
  } cases[] = {
      // Six lines: the pair of cut sides stands least across the others.
      {"two opposite corners cut", {{0, 0}, {380, 0}, {400, 20}, {400, 300}, {20, 300}, {0, 280}}},
      {"one corner cut", {{0, 0}, {380, 0}, {400, 20}, {400, 300}, {0, 300}}},
      {"sides of several hull points",
       {{0, 0}, {200, 1}, {400, 0}, {401, 150}, {400, 300}, {200, 299}, {0, 300}, {1, 150}}},
  };
  for (const auto& k : cases) {
    std::vector<cv::Point2f> corners;
    ASSERT_TRUE(FindCorners(HullOf(k.pts), corners)) << k.name;
    EXPECT_TRUE(SameCorners(corners, rect, 0.01f)) << k.name;
  }
  // Hull sides in the order cut, top, right, cut, bottom, left, the cuts at
  // 30 degrees: the line list holds the cut pair first, then the top and
  // bottom pair, then the left and right pair, whose sum is the largest and
  // pushes the top and bottom pair into second place.
  const std::vector<cv::Point> hull = {{0, 30},    {52, 0},    {400, 0},
                                       {400, 270}, {348, 300}, {0, 300}};
  std::vector<cv::Point2f> corners;
  ASSERT_TRUE(FindCorners(hull, corners));
  EXPECT_TRUE(SameCorners(corners, rect, 0.01f));
}

TEST(OuterLinesFit, ThousandSpotsDoNothing) {
  CProcessState s;
  AddGrid(s, 40, 25, Similarity(2.0, 20.0, 300.0, 200.0));
  s.m_arrCorners.assign(4, cv::Point2f(1.0f, 1.0f));  // left over from before
  const cv::Point2f before = s.m_arrSpots[7]->ptPos;
  EXPECT_EQ(FitOuterLines(s), 1);
  EXPECT_EQ(s.m_arrSpots[7]->ptPos, before);
  EXPECT_TRUE(s.m_arrCorners.empty());
}

TEST(OuterLinesFit, LargeGridsLandOnTheirCells) {
  struct {
    const char* name;
    int cols, rows;
    cv::Matx33d H;
  } cases[] = {
      {"1001 spots, rotated 2 degrees", 77, 13, Similarity(2.0, 20.0, 300.0, 200.0)},
      {"rotated -3 degrees", 41, 30, Similarity(-3.0, 18.0, 250.0, 400.0)},
      {"perspective", 50, 40,
       cv::Matx33d(20.0, 1.5, 300.0, -0.8, 18.0, 200.0, 0.0002, 0.0009, 1.0)},
  };
  for (const auto& k : cases) {
    CProcessState s;
    AddGrid(s, k.cols, k.rows, k.H);
    EXPECT_EQ(FitOuterLines(s), 0) << k.name;
    ASSERT_EQ(s.m_arrCorners.size(), 4u) << k.name;
    double worst = 0.0;
    for (int r = 0; r < k.rows; ++r) {
      for (int c = 0; c < k.cols; ++c) {
        const cv::Point2f p = s.m_arrSpots[static_cast<size_t>(c + r * k.cols)]->ptPos;
        worst = std::max({worst, std::fabs(static_cast<double>(p.x) - c),
                          std::fabs(static_cast<double>(p.y) - r)});
      }
    }
    EXPECT_LT(worst, 0.1) << k.name;
  }
}

TEST(OuterLinesFit, NoCornersLeavesPositionsUntouched) {
  CProcessState s;
  s.m_nCols = s.m_nRows = 40;
  for (int i = 0; i < 1200; ++i) {  // spots on a circle: every hull side merges
    const double a = i * 2.0 * kPi / 1200;
    auto p = std::make_unique<SLedPointInfo>();
    p->ptPos = cv::Point2f(static_cast<float>(3000 + 2500 * std::cos(a)),
                           static_cast<float>(3000 + 2500 * std::sin(a)));
    s.m_arrSpots.push_back(std::move(p));
  }
  const cv::Point2f before = s.m_arrSpots[100]->ptPos;
  EXPECT_EQ(FitOuterLines(s), 0);
  EXPECT_TRUE(s.m_arrCorners.empty());
  EXPECT_EQ(s.m_arrSpots[100]->ptPos, before);
}

// The corners are rounded halves to even, then classified whatever their
// order; spots at the rounded corners land exactly on the grid corners.
TEST(OuterLinesRectify, CornersRoundHalvesToEvenInAnyOrder) {
  CProcessState s;
  s.m_nCols = 11;
  s.m_nRows = 6;
  const cv::Point2f rounded[4] = {{10, 10}, {102, 10}, {12, 60}, {100, 62}};
  for (const cv::Point2f& p : rounded) {
    auto spot = std::make_unique<SLedPointInfo>();
    spot->ptPos = p;
    s.m_arrSpots.push_back(std::move(spot));
  }
  // Bottom right, top left, bottom left, top right.
  s.m_arrCorners = {{100.5f, 61.5f}, {10.5f, 10.5f}, {11.5f, 60.5f}, {101.5f, 9.5f}};
  EXPECT_EQ(RectifyToGrid(s), 0);
  const cv::Point2f target[4] = {{0, 0}, {10, 0}, {0, 5}, {10, 5}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(s.m_arrSpots[k]->ptPos.x, target[k].x, 1e-4) << k;
    EXPECT_NEAR(s.m_arrSpots[k]->ptPos.y, target[k].y, 1e-4) << k;
  }
}

TEST(OuterLinesRectify, CornersThatSpanNoQuadrilateralChangeNothing) {
  struct {
    const char* name;
    std::vector<cv::Point2f> corners;
  } cases[] = {
      {"three corners", {{0, 0}, {100, 0}, {0, 100}}},
      {"a diamond: one corner is both top left and top right",
       {{50, 0}, {100, 50}, {50, 100}, {0, 50}}},
      {"parallel lines gave (0, 0) twice", {{0, 0}, {0, 0}, {0, 100}, {100, 100}}},
      {"a corner beyond any image", {{0, 0}, {3e9f, 0}, {0, 100}, {100, 100}}},
      {"a corner that is not a number", {{0, 0}, {NAN, 0}, {0, 100}, {100, 100}}},
      // Every x - y lies at or below the top right's starting value.
      {"no corner beats the top right's start",
       {{-1073741760, 64}, {-64, 1073741760}, {-1073741760, 128}, {-1000, 1073741760}}},
  };
  for (const auto& k : cases) {
    CProcessState s;
    s.m_nCols = s.m_nRows = 10;
    auto spot = std::make_unique<SLedPointInfo>();
    spot->ptPos = cv::Point2f(30.0f, 40.0f);
    s.m_arrSpots.push_back(std::move(spot));
    s.m_arrCorners = k.corners;
    EXPECT_EQ(RectifyToGrid(s), S_FALSE) << k.name;
    EXPECT_EQ(s.m_arrSpots[0]->ptPos, cv::Point2f(30.0f, 40.0f)) << k.name;
  }
}
