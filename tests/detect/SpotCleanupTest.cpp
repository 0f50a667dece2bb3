#include "detect/SpotCleanup.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/SpotFixtures.h"

namespace {

using testsupport::AddSpots;
using testsupport::CCountingCancel;

std::vector<cv::Point2f> Grid(int cols, int rows, float pitch, float tilt = 0.0f) {
  std::vector<cv::Point2f> pts;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) pts.emplace_back(c * pitch, r * pitch + c * tilt);
  }
  return pts;
}

struct SIsolatedCase {
  const char* name;
  int cols, rows;          // the drawn grid
  int declCols, declRows;  // the tile size the state declares
  float tilt;
  std::vector<cv::Point2f> extra;
  std::vector<cv::Point2f> removed;
};

TEST(RemoveIsolatedSpots, RemovesOnlySpotsFarFromTheGridInBothOrders) {
  const std::vector<SIsolatedCase> cases = {
      {"regular grid", 6, 5, 6, 5, 0.0f, {}, {}},
      {"stray far off in both directions", 6, 5, 6, 5, 0.0f, {{200, 170}}, {{200, 170}}},
      {"two strays", 8, 6, 8, 6, 0.0f, {{-80, 300}, {500, -40}}, {{-80, 300}, {500, -40}}},
      // The pitch is 10; only a nearest neighbour farther than 15 in both
      // orders makes a spot isolated.
      {"exactly one and a half pitches off stays", 6, 5, 6, 5, 0.0f, {{65, 40}}, {}},
      {"just beyond one and a half pitches goes", 6, 5, 6, 5, 0.0f, {{65.5f, 40}},
       {{65.5f, 40}}},
      // The y-order window (4 positions) is shorter than a spot row, so the
      // spot below the last row finds its close neighbours only in x order.
      {"close in x order only", 8, 6, 2, 6, 0.01f, {{5, 54}}, {}},
      {"close in x order only, with a stray", 8, 6, 2, 6, 0.01f, {{5, 54}, {300, 300}},
       {{300, 300}}},
  };
  for (const SIsolatedCase& c : cases) {
    CProcessState s;
    s.m_nCols = c.declCols;
    s.m_nRows = c.declRows;
    std::vector<cv::Point2f> pts = Grid(c.cols, c.rows, 10.0f, c.tilt);
    pts.insert(pts.end(), c.extra.begin(), c.extra.end());
    AddSpots(s, pts);
    EXPECT_EQ(detect::RemoveIsolatedSpots(s), S_OK) << c.name;
    std::vector<cv::Point2f> left;
    for (auto& p : s.m_arrSpots) left.push_back(p->ptPos);
    std::vector<cv::Point2f> expected;
    for (const cv::Point2f& p : pts) {
      if (std::find(c.removed.begin(), c.removed.end(), p) == c.removed.end()) expected.push_back(p);
    }
    EXPECT_EQ(left, expected) << c.name;
    EXPECT_EQ(s.m_arrXOrder.size(), expected.size()) << c.name;
  }
}

TEST(RemoveIsolatedSpots, FourSpotsOrFewerAreLeftAlone) {
  CProcessState s;
  s.m_nCols = s.m_nRows = 2;
  AddSpots(s, {{0, 0}, {10, 0}, {0, 10}, {900, 900}});
  s.m_arrXOrder = {9};
  s.m_arrYOrder = {9};
  EXPECT_EQ(detect::RemoveIsolatedSpots(s), S_OK);
  EXPECT_EQ(s.m_arrSpots.size(), 4u);
  EXPECT_EQ(s.m_arrXOrder, IndexList{9});
  EXPECT_EQ(s.m_arrYOrder, IndexList{9});
}

// The stray is deleted before the hook's answer arrives; the result says so.
TEST(RemoveIsolatedSpots, PassesOnACancelledRemoval) {
  CProcessState s;
  s.m_nCols = 3;
  s.m_nRows = 3;
  AddSpots(s, Grid(3, 3, 10.0f));
  AddSpots(s, {{400, 400}});
  CCountingCancel cancel(1);
  s.m_pCancel = &cancel;
  EXPECT_EQ(detect::RemoveIsolatedSpots(s), E_FAIL);
  EXPECT_EQ(s.m_arrSpots.size(), 9u);
  EXPECT_EQ(cancel.m_nAsked, 1);
}

}  // namespace
