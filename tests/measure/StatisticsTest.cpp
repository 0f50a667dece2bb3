#include <gtest/gtest.h>

#include <cmath>

#include "measure/MeasureFixture.h"

namespace {

using measuretest::AddSpot;
using measuretest::AllMethods;
using measuretest::Grey8;
using measuretest::Init8;
using measuretest::Luminance;

TEST(ThresholdAverage, SumsThePassingValuesWithoutDividing) {
  // Radius 3.5: the 21 pixels up to distance sqrt(5) are at 200, the rest of
  // the disc at 4, below the threshold 5.
  CProcessState s;
  Init8(s, 20, 20, cv::Scalar(4, 4, 4));
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      if (dx * dx + dy * dy <= 5) Grey8(s, 10 + dx, 10 + dy, 200);
    }
  }
  s.m_fSpotSize = 7.0f;
  SLedPointInfo* spot = AddSpot(s, 10, 10);
  EXPECT_EQ(Luminance(s, *spot, opt::kThresholdAverage), 4200.0);
  EXPECT_EQ(spot->dX, 0.0);
  EXPECT_EQ(spot->dZ, 0.0);
}

TEST(WeightedMeans, UniformSpotGivesItsValue) {
  struct {
    const std::string* pMethod;
    double dExpect;
  } cases[] = {{&opt::kGaussian2DWeighted, 10.0}, {&opt::kMeanSquareWeighted, 100.0}};
  for (const auto& c : cases) {
    CProcessState s;
    Init8(s, 30, 30, cv::Scalar(10, 10, 10));
    s.m_fSpotSize = 12.0f;
    SLedPointInfo* spot = AddSpot(s, 15, 15);
    EXPECT_NEAR(Luminance(s, *spot, *c.pMethod), c.dExpect, 1e-9) << *c.pMethod;
  }
}

TEST(WeightedMeans, GaussianWeightsFavourTheCentre) {
  // Centre 100, first ring 0: w(0) = 1, w(1) = e^-1 for four pixels.
  CProcessState s;
  Init8(s, 10, 10);
  Grey8(s, 5, 5, 100);
  s.m_fSpotSize = 2.0f;
  SLedPointInfo* spot = AddSpot(s, 5, 5);
  EXPECT_NEAR(Luminance(s, *spot, opt::kGaussian2DWeighted), 100.0 / (1.0 + 4.0 * std::exp(-1.0)),
              1e-9);
}

TEST(WeightedMeans, GaussianWalkEndsWhenTheWeightBecomesNegligible) {
  // The weights up to distance 3 sum to about 3.14; at sqrt(10) the weight
  // times 65536 falls below that and the walk ends, so the bright ring from
  // sqrt(10) on never counts although the radius 6 reaches it.
  CProcessState s;
  Init8(s, 30, 30);
  for (int dy = -6; dy <= 6; ++dy) {
    for (int dx = -6; dx <= 6; ++dx) {
      if (dx * dx + dy * dy >= 10) Grey8(s, 15 + dx, 15 + dy, 255);
    }
  }
  Grey8(s, 15, 15, 100);
  s.m_fSpotSize = 12.0f;
  SLedPointInfo* spot = AddSpot(s, 15, 15);
  const int nRing[] = {1, 4, 4, 0, 4, 8, 0, 0, 4, 4};  // offsets per squared distance 0..9
  double dW = 0.0;
  for (int d2 = 0; d2 <= 9; ++d2) {
    const double d = std::sqrt(static_cast<float>(d2));  // the table's single-precision root
    dW += nRing[d2] * std::exp(-(d * d));
  }
  EXPECT_NEAR(Luminance(s, *spot, opt::kGaussian2DWeighted), 100.0 / dW, 1e-9);
}

TEST(WeightedMeans, MeanSquareSquaresSixteenBitValues) {
  CProcessState s;
  measuretest::Init16(s, 5, 5, cv::Scalar(0, 0, 65535));
  s.m_fSpotSize = 1.0f;
  s.m_nColor = 2;
  SLedPointInfo* spot = AddSpot(s, 2, 2);
  EXPECT_EQ(Luminance(s, *spot, opt::kMeanSquareWeighted), 65535.0 * 65535.0);
}

// Four pixels: the centre at column 0 of row 1 and its neighbours (0, 0),
// (0, 2), (1, 1); (-1, 1) lies outside the image. At row 0 only three.
TEST(FuzzyExtremum, TakesTheSecondLargestValue) {
  struct {
    int nRow;
    int values[4];  // centre, above, below, right
    double dExpect;
  } cases[] = {{1, {9, 7, 9, 3}, 9.0}, {0, {9, 0, 7, 3}, 7.0}};
  for (const auto& c : cases) {
    CProcessState s;
    Init8(s, 4, 4);
    s.m_fSpotSize = 2.0f;
    Grey8(s, 0, c.nRow, c.values[0]);
    if (c.nRow > 0) Grey8(s, 0, c.nRow - 1, c.values[1]);
    Grey8(s, 0, c.nRow + 1, c.values[2]);
    Grey8(s, 1, c.nRow, c.values[3]);
    SLedPointInfo* spot = AddSpot(s, 0, static_cast<float>(c.nRow));
    EXPECT_EQ(Luminance(s, *spot, opt::kFuzzyExtremum), c.dExpect) << "row " << c.nRow;
  }
}

TEST(FuzzyExtremum, SingleValueIsItself) {
  CProcessState s;
  Init8(s, 4, 4, cv::Scalar(42, 42, 42));
  s.m_fSpotSize = 1.0f;
  SLedPointInfo* spot = AddSpot(s, 2, 2);
  EXPECT_EQ(Luminance(s, *spot, opt::kFuzzyExtremum), 42.0);
}

TEST(PeakClipping, SquaresTheMeanOfTheKLargest) {
  // The 13 pixels up to distance 2 carry 10 + their walk index.
  struct {
    double dRadius;
    int k;
  } cases[] = {{2.9, 5}, {3.0, 6}, {0.4, 0}, {100.0, 13}};
  for (const auto& c : cases) {
    CProcessState s;
    Init8(s, 10, 10);
    s.m_fSpotSize = 4.0f;
    SLedPointInfo* spot = AddSpot(s, 5, 5, c.dRadius);
    int v = 10;
    const int order[13][2] = {{0, 0},  {-1, 0}, {0, -1}, {0, 1},  {1, 0}, {-1, -1}, {-1, 1},
                              {1, -1}, {1, 1},  {-2, 0}, {0, -2}, {0, 2}, {2, 0}};
    for (const auto& o : order) Grey8(s, 5 + o[0], 5 + o[1], v++);
    double dExpect = 0.0;
    if (c.k > 0) {
      double sum = 0.0;
      for (int i = 0; i < c.k; ++i) sum += 22 - i;  // largest first: 22, 21, ...
      const float m = static_cast<float>(sum / c.k);
      dExpect = static_cast<float>(static_cast<double>(m) * m);
    }
    EXPECT_EQ(Luminance(s, *spot, opt::kPeakClipping), dExpect) << "dRadius " << c.dRadius;
  }
}

TEST(YuvLuminance, BlackAddsSixteenWhiteAdds235) {
  struct {
    int v;
    double dExpect;
  } cases[] = {{0, 16.0}, {255, 235.0}};
  for (const auto& c : cases) {
    CProcessState s;
    Init8(s, 5, 5, cv::Scalar(c.v, c.v, c.v));
    s.m_fSpotSize = 1.0f;
    SLedPointInfo* spot = AddSpot(s, 2, 2);
    EXPECT_EQ(Luminance(s, *spot, opt::kYuvLuminance), c.dExpect) << c.v;
  }
}

TEST(YuvLuminance, TruncatesEachPixelAndIgnoresTheColourCode) {
  // Red 100 alone: 25.7 + 16 = 41.7 -> 41 per pixel, five pixels; the code
  // names blue, which is 0, yet every pixel counts.
  CProcessState s;
  Init8(s, 9, 9, cv::Scalar(0, 0, 100));
  s.m_fSpotSize = 2.0f;
  s.m_nColor = 2;
  SLedPointInfo* spot = AddSpot(s, 4, 4);
  EXPECT_EQ(Luminance(s, *spot, opt::kYuvLuminance), 5 * 41.0);
}

TEST(EmptyWalk, EveryMethodGivesZero) {
  // A polygon boundary without an outline visits no pixel.
  for (const std::string& method : AllMethods()) {
    CProcessState s;
    Init8(s, 20, 20, cv::Scalar(200, 200, 200));
    s.m_fSpotSize = 6.0f;
    s.m_optBoundary.Select(opt::kConvexHull);
    SLedPointInfo* spot = AddSpot(s, 10, 10);
    spot->dY = 7.0;
    EXPECT_EQ(Luminance(s, *spot, method), 0.0) << method;
  }
}

TEST(EmptyWalk, NoPassingPixelGivesZeroForThresholdMethods) {
  const std::string* methods[] = {&opt::kThresholdAverage, &opt::kModeling,
                                  &opt::kParabolaModeling, &opt::kHyperbolaModel,
                                  &opt::kExpHyperbolaModel};
  for (const std::string* m : methods) {
    CProcessState s;
    Init8(s, 20, 20, cv::Scalar(4, 4, 4));
    s.m_fSpotSize = 6.0f;
    SLedPointInfo* spot = AddSpot(s, 10, 10);
    EXPECT_EQ(Luminance(s, *spot, *m), 0.0) << *m;
  }
}

TEST(Dispatch, UnknownMethodLabelLeavesZero) {
  CProcessState s;
  Init8(s, 10, 10, cv::Scalar(100, 100, 100));
  s.m_fSpotSize = 4.0f;
  SLedPointInfo* spot = AddSpot(s, 5, 5);
  spot->dX = spot->dY = spot->dZ = 3.0;
  EXPECT_EQ(Luminance(s, *spot, "no such method"), 0.0);
  EXPECT_EQ(spot->dX, 0.0);
}

}  // namespace
