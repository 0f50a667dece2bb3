// The cells of a point set: every point listed once, in the cell of its
// coordinates; cell numbers never falling as a coordinate rises, strays and
// infinities clamped to the border; removal; and the reach of a ring.
#include "imageprocess/PointBuckets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<cv::Point2f> Scatter(unsigned seed, int n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-50.0f, 950.0f), v(10.0f, 610.0f);
  std::vector<cv::Point2f> pts;
  for (int i = 0; i < n; ++i) pts.emplace_back(u(rng), v(rng));
  pts.emplace_back(1e6f, -1e6f);  // strays far off
  pts.emplace_back(-3e5f, 2e7f);
  pts.emplace_back(pts[3]);      // a repeat
  return pts;
}

TEST(PointBuckets, ListsEveryPointOnceInTheCellOfItsCoordinates) {
  const std::vector<cv::Point2f> pts = Scatter(1, 2000);
  CPointBuckets cells(pts);
  EXPECT_GT(cells.Cols() * cells.Rows(), 500);  // the strays do not squeeze the bulk into few cells
  std::vector<int> seen(pts.size(), 0);
  for (std::int32_t r = 0; r < cells.Rows(); ++r) {
    for (std::int32_t c = 0; c < cells.Cols(); ++c) {
      for (std::int32_t id : cells.Points(c, r)) {
        ++seen[static_cast<size_t>(id)];
        EXPECT_EQ(cells.Col(pts[static_cast<size_t>(id)].x), c);
        EXPECT_EQ(cells.Row(pts[static_cast<size_t>(id)].y), r);
      }
    }
  }
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int k) { return k == 1; }));

  for (std::int32_t id : {5, 3, 2002, 0}) cells.Remove(id);
  size_t left = 0;
  for (std::int32_t r = 0; r < cells.Rows(); ++r) {
    for (std::int32_t c = 0; c < cells.Cols(); ++c) {
      for (std::int32_t id : cells.Points(c, r)) {
        EXPECT_TRUE(id != 5 && id != 3 && id != 2002 && id != 0);
        ++left;
      }
    }
  }
  EXPECT_EQ(left, pts.size() - 4);
}

// Coordinates that arrive in order are read off rather than selected: the
// grid and every point's cell are those of the same points in a shuffled
// order, with repeats, signed zeros, infinities and NaN among them.
TEST(PointBuckets, PointsInOrderGetTheCellsOfAShuffledCopy) {
  const float kInf = std::numeric_limits<float>::infinity();
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng(6);
  for (int round = 0; round < 12; ++round) {
    std::vector<cv::Point2f> pts = Scatter(10 + round, 100 + 400 * round);
    if (round % 3 == 1) {
      for (cv::Point2f& p : pts) p.x = std::round(p.x / 100.0f);  // many equal, -0 and 0
    }
    if (round % 3 == 2) {
      pts[5].x = kNaN;
      pts[6].y = kInf;
      pts[7].x = -kInf;
    }
    std::vector<cv::Point2f> sorted = pts;  // x in order, NaN left where it stands
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
    std::vector<cv::Point2f> shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    const CPointBuckets a(sorted), b(shuffled);
    ASSERT_EQ(a.Cols(), b.Cols()) << round;
    ASSERT_EQ(a.Rows(), b.Rows()) << round;
    EXPECT_EQ(a.CellWidth(), b.CellWidth()) << round;
    EXPECT_EQ(a.CellHeight(), b.CellHeight()) << round;
    for (const cv::Point2f& p : pts) {
      ASSERT_EQ(a.Col(p.x), b.Col(p.x)) << round;
      ASSERT_EQ(a.Row(p.y), b.Row(p.y)) << round;
    }
  }
}

TEST(PointBuckets, CellNumbersNeverFallAsCoordinatesRise) {
  const CPointBuckets cells(Scatter(2, 500));
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {-inf, -1e30, -1e6, -50.0, 0.0, 950.0, 1e6, 1e30, inf};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-100.0, 1100.0);
  for (int i = 0; i < 5000; ++i) values.push_back(u(rng));
  std::sort(values.begin(), values.end());
  for (size_t i = 1; i < values.size(); ++i) {
    ASSERT_LE(cells.Col(values[i - 1]), cells.Col(values[i])) << values[i - 1] << " " << values[i];
    ASSERT_LE(cells.Row(values[i - 1]), cells.Row(values[i]));
  }
  EXPECT_EQ(cells.Col(-inf), 0);
  EXPECT_EQ(cells.Col(inf), cells.Cols() - 1);
  EXPECT_EQ(cells.Row(std::numeric_limits<double>::quiet_NaN()), 0);
}

// A point outside the cells within r of a cell is never nearer than the
// reach to a point inside that cell.
TEST(PointBuckets, NoPointBeyondTheRingsComesNearerThanTheReach) {
  const std::vector<cv::Point2f> pts = Scatter(4, 300);
  const CPointBuckets cells(pts);
  for (const cv::Point2f& a : pts) {
    const std::int32_t c0 = cells.Col(a.x), r0 = cells.Row(a.y);
    for (std::int32_t r = 0; r < 4; ++r) {
      const double reach = cells.Reach(c0, r0, r);
      for (const cv::Point2f& b : pts) {
        const bool bOutside = std::abs(cells.Col(b.x) - c0) > r || std::abs(cells.Row(b.y) - r0) > r;
        if (bOutside) {
          ASSERT_GE(cv::norm(cv::Point2d(a) - cv::Point2d(b)), reach);
        }
      }
    }
  }
  EXPECT_EQ(cells.Reach(0, 0, std::max(cells.Cols(), cells.Rows())), std::numeric_limits<double>::infinity());
}

}  // namespace
