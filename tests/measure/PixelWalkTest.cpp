/*
 * Pins down which pixels around an LED spot are visited, in what order, and which channel value
 * each one contributes. The first tests compare the distance-sorted offset table with a slow
 * construction. The others build a small image in a process state, add a spot, and observe the
 * walk through that table either as a list of visited offsets or as a luminance. With a spot size
 * of 1.0 the disc is the centre pixel alone, so threshold averaging returns that pixel's channel
 * value, or 0 below the threshold. Each test builds its own state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "imageprocess/DiscOffsetTable.h"
#include "measure/MeasureFixture.h"

namespace {

using measure::CSpotWalk;
using measuretest::AddSpot;
using measuretest::Init16;
using measuretest::Init8;
using measuretest::Luminance;
using measuretest::Visits;

// The table as the plain double loop over squared radii builds it.
std::vector<SDiscOffset> SlowTable() {
  std::vector<SDiscOffset> v;
  // Squared radii stop at 9999, so the table holds the integer offsets strictly closer than 100 to
  // the centre, and neither dx nor dy goes beyond 99.
  for (int s = 0; s < 10000; ++s) {
    const float d = std::sqrt(static_cast<float>(s));
    // Rounding the lower end away from zero only adds candidates that the equality test rejects.
    // For s = 2, d is 1.41 and lo is -2, but 4 + k * k never equals 2.
    const int lo = -static_cast<int>(std::ceil(d));
    for (int i = lo; i <= d; ++i) {
      for (int k = lo; k <= d; ++k) {
        // Equal distances keep the loop order, i ascending and then k. The comparison is in
        // integers, so rounding in d cannot admit or lose an offset.
        if (i * i + k * k == s) v.push_back({i, k, d});
      }
    }
  }
  return v;
}

TEST(DiscOffsetTable, EqualsTheDoubleLoopConstruction) {
  const CDiscOffsetTable t;
  const std::vector<SDiscOffset> slow = SlowTable();
  ASSERT_EQ(slow.size(), 31397u);
  // Both counts are asserted before the loop, which indexes the table's entries by the slow
  // table's size.
  ASSERT_EQ(t.FilledCount(), 31397);
  EXPECT_LE(t.FilledCount(), CDiscOffsetTable::kCapacity);
  for (size_t i = 0; i < slow.size(); ++i) {
    const SDiscOffset& a = t.Entries()[i];
    // The distances must be equal to the bit, not merely close, and the first mismatch ends the
    // test.
    ASSERT_TRUE(a.dx == slow[i].dx && a.dy == slow[i].dy && a.fDist == slow[i].fDist)
        << "entry " << i << ": (" << a.dx << ", " << a.dy << ", " << a.fDist << ") vs ("
        << slow[i].dx << ", " << slow[i].dy << ", " << slow[i].fDist << ")";
  }
}

TEST(DiscOffsetTable, FirstEntriesComeByDistanceThenDxThenDy) {
  CDiscOffsetTable t;
  const int expect[6][2] = {{0, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}, {-1, -1}};
  const float dist[6] = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.4142135f};
  for (int i = 0; i < 6; ++i) {
    const SDiscOffset e = t.Next();
    EXPECT_EQ(e.dx, expect[i][0]) << i;
    EXPECT_EQ(e.dy, expect[i][1]) << i;
    EXPECT_FLOAT_EQ(e.fDist, dist[i]) << i;
  }
  EXPECT_EQ(t.Cursor(), 6);
  t.Rewind();
  // The seventh entry is (-1, 1), so a Rewind without effect would give dx -1 here.
  EXPECT_EQ(t.Next().dx, 0);
}

TEST(SpotWalk, CircleRadiusDecidesTheVisitedRings) {
  struct {
    float fSpotSize;
    size_t nVisits;
  } cases[] = {{2.0f, 5}, {1.8f, 1}, {5.0f, 21}, {0.0f, 1}};
  // The radius is half the spot size and is itself included. Size 2.0 gives radius 1 and 1 + 4 = 5
  // offsets; 1.8 gives 0.9 and the centre only; 5.0 gives 2.5 and 1 + 4 + 4 + 4 + 8 = 21, since
  // the next ring lies at sqrt(8) = 2.83.
  for (const auto& c : cases) {
    CProcessState s;
    Init8(s, 40, 40, cv::Scalar(50, 50, 50));
    s.m_fSpotSize = c.fSpotSize;
    SLedPointInfo* spot = AddSpot(s, 20, 20);
    EXPECT_EQ(Visits(s, *spot, 6, CSpotWalk::kLuminance).size(), c.nVisits) << c.fSpotSize;
  }
}

// A 7 x 3 strip around the centre (10, 10): offsets dx -3..3, dy -1..1.
std::unique_ptr<std::vector<cv::Point>> Strip() {
  return std::make_unique<std::vector<cv::Point>>(
      std::vector<cv::Point>{{7, 9}, {13, 9}, {13, 11}, {7, 11}});
}

TEST(SpotWalk, PolygonWalkVisitsInsideOffsetsUntilAnOutsideOneBeyondTheRadius) {
  CProcessState s;
  Init8(s, 30, 30);
  s.m_fSpotSize = 1.0f;  // the circle radius plays no part here
  s.m_optBoundary.Select(opt::kOuterContour);
  SLedPointInfo* spot = AddSpot(s, 10, 10);
  spot->pBoundary = Strip();
  // Luminance radius sqrt(36) / 2 = 3: every inside offset up to distance 3
  // and the two inside ones at sqrt(10) that precede (-1, -3), the first
  // outside offset beyond 3.
  const std::vector<cv::Point> lum = Visits(s, *spot, 6, CSpotWalk::kLuminance);
  // The strip has 21 offsets, 17 of them within distance 3. At sqrt(10) the walk takes (-3, -1)
  // and (-3, 1) and then stops, so (3, -1) and (3, 1) are never reached. Outside offsets within
  // the radius, such as (0, -2), are skipped without ending the walk.
  EXPECT_EQ(lum.size(), 19u);
  EXPECT_EQ(lum.back(), cv::Point(-3, 1));
  // The colour pass ends at radius 1.5: the 3 x 3 block, then (-2, 0), then
  // (0, -2) lies outside beyond 1.5.
  const std::vector<cv::Point> col = Visits(s, *spot, 6, CSpotWalk::kColourPass);
  ASSERT_EQ(col.size(), 10u);
  EXPECT_EQ(col.back(), cv::Point(-2, 0));
  // The hull type walks the same way.
  s.m_optBoundary.Select(opt::kConvexHull);
  EXPECT_EQ(Visits(s, *spot, 6, CSpotWalk::kLuminance), lum);
}

TEST(SpotWalk, PolygonExcludingTheCentreStillGetsAWalk) {
  CProcessState s;
  Init8(s, 30, 30);
  s.m_optBoundary.Select(opt::kOuterContour);
  SLedPointInfo* spot = AddSpot(s, 10, 10);
  // Offsets dx 2..4, dy -2..2; radius 3.
  spot->pBoundary = std::make_unique<std::vector<cv::Point>>(
      std::vector<cv::Point>{{12, 8}, {14, 8}, {14, 12}, {12, 12}});
  // The centre is outside but within the radius, so the walk goes on. After (3, 0) comes (-3, -1),
  // outside at sqrt(10), which ends it before the inside offset (3, -1).
  const std::vector<cv::Point> expect = {{2, 0}, {2, -1}, {2, 1}, {2, -2}, {2, 2}, {3, 0}};
  EXPECT_EQ(Visits(s, *spot, 6, CSpotWalk::kLuminance), expect);
  // Without an outline every offset is outside: nothing is visited.
  spot->pBoundary.reset();
  EXPECT_TRUE(Visits(s, *spot, 6, CSpotWalk::kLuminance).empty());
}

TEST(SpotWalk, PositionsOutsideTheImageContributeNothing) {
  CProcessState s;
  Init8(s, 10, 10, cv::Scalar(20, 20, 20));
  s.m_fSpotSize = 2.0f;
  SLedPointInfo* corner = AddSpot(s, 0, 0);
  // Centre, (0, 1) and (1, 0) lie inside; (-1, 0) and (0, -1) do not.
  const std::vector<cv::Point> expect = {{0, 0}, {0, 1}, {1, 0}};
  EXPECT_EQ(Visits(s, *corner, 6, CSpotWalk::kLuminance), expect);
  // A centre far outside the image visits nothing and measures 0.
  SLedPointInfo* away = AddSpot(s, -500.0f, 3.0f);
  // This method adds 16 even for a black pixel, so an exact 0 shows that no pixel was counted.
  EXPECT_EQ(Luminance(s, *away, opt::kYuvLuminance), 0.0);
}

TEST(SpotWalk, WalkEndsAtTheEndOfTheTable) {
  CProcessState s;
  Init8(s, 240, 240, cv::Scalar(10, 10, 10));
  s.m_fSpotSize = 400.0f;  // radius 200, beyond the table's reach
  SLedPointInfo* spot = AddSpot(s, 120, 120);
  // The method sums without dividing. Offsets reach at most 99 from column and row 120, so each of
  // the 31397 table entries falls inside the image and adds 10.
  EXPECT_EQ(Luminance(s, *spot, opt::kThresholdAverage), 31397.0 * 10.0);
}

TEST(SpotWalk, CentreRoundsHalfToEven) {
  CProcessState s;
  Init8(s, 10, 10);
  s.m_fSpotSize = 1.0f;
  // x 2.5 goes to column 2, x 3.5 to column 4.
  s.m_pImage8.at<cv::Vec3b>(5, 2) = cv::Vec3b(100, 0, 0);
  s.m_pImage8.at<cv::Vec3b>(5, 4) = cv::Vec3b(200, 0, 0);
  // Code 2 reads blue, the channel stored first in 8-bit data, where the two marked pixels carry
  // their values. Rounding halves up would send x 2.5 to column 3, which is black.
  s.m_nColor = 2;
  SLedPointInfo* a = AddSpot(s, 2.5f, 5.0f);
  SLedPointInfo* b = AddSpot(s, 3.5f, 5.0f);
  EXPECT_EQ(Luminance(s, *a, opt::kThresholdAverage), 100.0);
  EXPECT_EQ(Luminance(s, *b, opt::kThresholdAverage), 200.0);
}

TEST(SpotWalk, ColourCodeChoosesTheChannel) {
  // One pixel with red 10, green 20, blue 40 (8-bit: stored blue first).
  struct {
    int nColor;
    double dValue;
  } cases[] = {{0, 10},  {13, 10}, {1, 20},  {14, 20}, {2, 40},  {3, 40},  {4, 40},
               {5, 40},  {6, 40},  {7, 40},  {8, 40},  {9, 40},  {10, 40}, {11, 40},
               {15, 40}, {12, 23}, {-1, 40}};
  // Code 12 averages the channels: (10 + 20 + 40) / 3 = 23.33, kept as 23. Codes without a rule of
  // their own, -1 included, read blue.
  for (const auto& c : cases) {
    CProcessState s;
    Init8(s, 5, 5, cv::Scalar(40, 20, 10));
    s.m_fSpotSize = 1.0f;
    s.m_nColor = c.nColor;
    SLedPointInfo* spot = AddSpot(s, 2, 2);
    EXPECT_EQ(Luminance(s, *spot, opt::kThresholdAverage), c.dValue) << "code " << c.nColor;
  }
}

TEST(SpotWalk, MultiColourMeanIsAnIntegerQuotient) {
  CProcessState s;
  Init8(s, 5, 5, cv::Scalar(11, 10, 10));
  s.m_fSpotSize = 1.0f;
  s.m_nColor = measure::kMultiColour;
  SLedPointInfo* spot = AddSpot(s, 2, 2);
  // The channels sum to 31, and a floating-point mean of 10.33 would fail this exact comparison.
  EXPECT_EQ(Luminance(s, *spot, opt::kThresholdAverage), 10.0);
}

TEST(SpotWalk, ThresholdAndChannelOrderFollowTheDataDepth) {
  // 16-bit data: red first, threshold 1285; 8-bit: blue first, threshold 5.
  struct {
    bool b16;
    cv::Scalar fill;
    int nColor;
    double dValue;
  } cases[] = {{true, cv::Scalar(1285, 0, 0), 0, 1285}, {true, cv::Scalar(1284, 0, 0), 0, 0},
               {true, cv::Scalar(0, 0, 3000), 2, 3000}, {false, cv::Scalar(0, 0, 5), 0, 5},
               {false, cv::Scalar(0, 0, 4), 0, 0},       {false, cv::Scalar(9, 0, 0), 2, 9}};
  // The threshold itself passes and one less gives 0. 1285 is 5 * 257, the 8-bit threshold on the
  // 16-bit scale.
  for (const auto& c : cases) {
    CProcessState s;
    if (c.b16) {
      Init16(s, 5, 5, c.fill);
    } else {
      Init8(s, 5, 5, c.fill);
    }
    s.m_fSpotSize = 1.0f;
    s.m_nColor = c.nColor;
    SLedPointInfo* spot = AddSpot(s, 2, 2);
    EXPECT_EQ(Luminance(s, *spot, opt::kThresholdAverage), c.dValue)
        << (c.b16 ? "16-bit " : "8-bit ") << c.fill;
  }
}

TEST(SpotWalk, ThresholdOfMultiColourNeedsAllThreeChannels) {
  struct {
    cv::Scalar bgr;
    double dValue;
  } cases[] = {{cv::Scalar(4, 200, 200), 0}, {cv::Scalar(200, 4, 200), 0},
               {cv::Scalar(200, 200, 4), 0}, {cv::Scalar(5, 5, 5), 5}};
  // In the first three cases the mean is 134, far above the threshold, yet a single channel at 4
  // rejects the pixel. A check of the mean alone would let them through.
  for (const auto& c : cases) {
    CProcessState s;
    Init8(s, 5, 5, c.bgr);
    s.m_fSpotSize = 1.0f;
    s.m_nColor = measure::kMultiColour;
    SLedPointInfo* spot = AddSpot(s, 2, 2);
    EXPECT_EQ(Luminance(s, *spot, opt::kThresholdAverage), c.dValue) << c.bgr;
  }
}

}  // namespace
