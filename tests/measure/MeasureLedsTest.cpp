#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "measure/Measure.h"
#include "measure/MeasureFixture.h"
#include "support/CountingCancel.h"

namespace {

using measuretest::AddSpot;
using measuretest::Grey8;
using measuretest::Init8;

constexpr double kUnmeasured = -1.0;

using testsupport::CCountingCancel;

// A cols x rows grid on a 40 x 40 image of value 10, spots at the given
// cells (index into the cell array), each marked unmeasured.
std::vector<SLedPointInfo*> Grid(CProcessState& s, int cols, int rows, std::vector<int> cells) {
  Init8(s, 40, 40, cv::Scalar(10, 10, 10));
  s.m_nCols = cols;
  s.m_nRows = rows;
  s.m_fSpotSize = 2.0f;
  s.m_optMethod.Select(opt::kThresholdAverage);
  s.m_arrCells.assign(static_cast<size_t>(cols * rows), nullptr);
  std::vector<SLedPointInfo*> spots;
  for (int i : cells) {
    SLedPointInfo* p = AddSpot(s, 5.0f + 8.0f * (i % cols), 5.0f + 8.0f * (i / cols));
    p->dX = p->dY = p->dZ = kUnmeasured;
    s.m_arrCells[i] = p;
    spots.push_back(p);
  }
  return spots;
}

TEST(MeasureLeds, EmptyCellsAreNeitherMeasuredNorCancelChecked) {
  struct {
    std::vector<int> cells;
    int nStopAt;
    HRESULT hr;
    int nCalls;
    std::vector<double> dY;  // per listed cell
  } cases[] = {
      {{}, 1, S_OK, 0, {}},
      {{1, 3}, 0, S_OK, 2, {50.0, 50.0}},
      // Stop after the first measured cell: the second stays unmeasured.
      {{1, 3}, 1, E_FAIL, 1, {50.0, kUnmeasured}},
  };
  for (const auto& c : cases) {
    CProcessState s;
    const std::vector<SLedPointInfo*> spots = Grid(s, 2, 2, c.cells);
    CCountingCancel cancel(c.nStopAt);
    s.m_pCancel = &cancel;
    EXPECT_EQ(measure::MeasureLeds(s, false), c.hr);
    EXPECT_EQ(cancel.m_nAsked, c.nCalls);
    for (size_t i = 0; i < spots.size(); ++i) EXPECT_EQ(spots[i]->dY, c.dY[i]) << i;
  }
}

TEST(MeasureLeds, WithoutColourPassXAndZAreZero) {
  CProcessState s;
  const std::vector<SLedPointInfo*> spots = Grid(s, 3, 1, {0, 1, 2});
  s.m_dwSteps = 63;
  ASSERT_EQ(measure::MeasureLeds(s, false), S_OK);
  for (SLedPointInfo* p : spots) {
    EXPECT_EQ(p->dX, 0.0);
    EXPECT_EQ(p->dY, 50.0);
    EXPECT_EQ(p->dZ, 0.0);
  }
}

TEST(MeasureLeds, CellArrayShorterThanTheGridIsRefused) {
  CProcessState s;
  const std::vector<SLedPointInfo*> spots = Grid(s, 2, 2, {0});
  s.m_arrCells.resize(3);
  EXPECT_EQ(measure::MeasureLeds(s, false), E_INVALIDARG);
  EXPECT_EQ(spots[0]->dY, kUnmeasured);
}

TEST(MeasureLeds, TwoSpotCellsCarryTheirSum) {
  struct {
    bool bLower;
    double dY;
  } cases[] = {{true, 100.0}, {false, kUnmeasured}};
  for (const auto& c : cases) {
    CProcessState s;
    const std::vector<SLedPointInfo*> spots = Grid(s, 2, 1, {0});
    s.m_nMode = MODE_DIAGONAL_UL_LR;
    s.m_arrLowerCells.assign(2, nullptr);
    SLedPointInfo* lower = AddSpot(s, 9, 9);
    lower->dX = lower->dY = lower->dZ = kUnmeasured;
    if (c.bLower) s.m_arrLowerCells[0] = lower;
    // Upper pixel 10 on five pixels; lower five pixels of 10: 100 together.
    ASSERT_EQ(measure::MeasureLeds(s, true), S_OK);
    EXPECT_EQ(spots[0]->dY, c.dY);
    EXPECT_EQ(lower->dY, c.dY);
    EXPECT_EQ(spots[0]->dX, c.bLower ? 0.0 : kUnmeasured);
    EXPECT_EQ(lower->dX, spots[0]->dX);
  }
}

TEST(MeasureLeds, TwoSpotColourSumsBothRecords) {
  CProcessState s;
  const std::vector<SLedPointInfo*> spots = Grid(s, 1, 1, {0});
  s.m_dwSteps = STEP_COLOUR_PASS;
  s.m_nColor = 0;
  s.m_arrLowerCells.assign(1, AddSpot(s, 20, 20));
  ASSERT_EQ(measure::MeasureLeds(s, true), S_OK);
  SLedPointInfo* upper = spots[0];
  SLedPointInfo* lower = s.m_arrLowerCells[0];
  EXPECT_EQ(upper->dY, 100.0);
  EXPECT_GT(upper->dX, 0.0);
  EXPECT_EQ(upper->dX, lower->dX);
  EXPECT_EQ(upper->dY, lower->dY);
  EXPECT_EQ(upper->dZ, lower->dZ);
}

// One bright pixel of 200 at (20, 20) on black, spot size 2 (five pixels).
TEST(MeasureLeds, FuzzyExtremumBlursOnlyInOneSpotMode) {
  struct {
    bool bTwoSpot;
    double dY;
    int nCentreAfter;
  } cases[] = {{false, 25.0, 50}, {true, 0.0, 200}};
  for (const auto& c : cases) {
    CProcessState s;
    Init8(s, 40, 40);
    Grey8(s, 20, 20, 200);
    s.m_nCols = s.m_nRows = 1;
    s.m_fSpotSize = 2.0f;
    s.m_optMethod.Select(opt::kFuzzyExtremum);
    SLedPointInfo* spot = AddSpot(s, 20, 20);
    s.m_arrCells = {spot};
    if (c.bTwoSpot) s.m_arrLowerCells = {AddSpot(s, 5, 5)};
    ASSERT_EQ(measure::MeasureLeds(s, c.bTwoSpot), S_OK);
    // The 3 x 3 Gaussian weighs 4/16 at the centre, 2/16 at the sides.
    EXPECT_EQ(spot->dY, c.dY) << (c.bTwoSpot ? "two-spot" : "one-spot");
    EXPECT_EQ(s.m_pImage8.at<cv::Vec3b>(20, 20)[0], c.nCentreAfter);
  }
}

// The exact 3 x 3 mean (weights 1 2 1 by 1 2 1 over 16) of 16-bit data is
// rounded half to even, borders replicated: a float blur rounded on
// conversion is the reference.
TEST(MeasureLeds, FuzzyExtremumBlurOfSixteenBitDataRoundsHalvesToEven) {
  CProcessState s;
  measuretest::Init16(s, 23, 17);
  cv::RNG rng(7);
  rng.fill(s.m_pImage16, cv::RNG::UNIFORM, 0, 65536);
  // A lone 40 on black: its diagonal neighbours get 2.5, which rounds to 2.
  s.m_pImage16(cv::Rect(0, 0, 5, 5)).setTo(cv::Scalar(0, 0, 0));
  s.m_pImage16.at<cv::Vec3w>(2, 2) = cv::Vec3w(40, 40, 40);
  cv::Mat fExpect;
  s.m_pImage16.convertTo(fExpect, CV_32F);
  cv::GaussianBlur(fExpect, fExpect, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
  cv::Mat expect;
  fExpect.convertTo(expect, CV_16U);
  s.m_nCols = s.m_nRows = 1;
  s.m_optMethod.Select(opt::kFuzzyExtremum);
  s.m_arrCells = {nullptr};
  ASSERT_EQ(measure::MeasureLeds(s, false), S_OK);
  EXPECT_EQ(s.m_pImage16.at<cv::Vec3w>(1, 1), cv::Vec3w(2, 2, 2));
  EXPECT_EQ(s.m_pImage16.at<cv::Vec3w>(2, 1), cv::Vec3w(5, 5, 5));
  EXPECT_EQ(cv::norm(s.m_pImage16, expect, cv::NORM_INF), 0.0);
}

TEST(MeasureLeds, RegionNearTheEdgeShortensThePolygonRadius) {
  // The outline covers offsets dx 2..4, dy -2..2, which excludes the centre.
  // In the open the region is 6 x 6 (radius 3: six pixels); at x = 1 it is
  // clipped to 4 x 6 (radius 2.45: three pixels). At x = 0.5 its left edge
  // -2.5 truncates toward zero to -2, again 4 x 6 (flooring to -3 would leave
  // 3 x 6, radius 2.12, one pixel).
  struct {
    float x;
    double dY;
  } cases[] = {{20.0f, 60.0}, {1.0f, 30.0}, {0.5f, 30.0}};
  for (const auto& c : cases) {
    CProcessState s;
    Init8(s, 40, 40, cv::Scalar(10, 10, 10));
    s.m_nCols = s.m_nRows = 1;
    s.m_fSpotSize = 6.0f;
    s.m_optBoundary.Select(opt::kOuterContour);
    s.m_optMethod.Select(opt::kThresholdAverage);
    SLedPointInfo* spot = AddSpot(s, c.x, 20);
    const int x = static_cast<int>(c.x);
    spot->pBoundary = std::make_unique<std::vector<cv::Point>>(
        std::vector<cv::Point>{{x + 2, 18}, {x + 4, 18}, {x + 4, 22}, {x + 2, 22}});
    s.m_arrCells = {spot};
    ASSERT_EQ(measure::MeasureLeds(s, false), S_OK);
    EXPECT_EQ(spot->dY, c.dY) << c.x;
  }
}

TEST(MeasureLeds, HostileGeometryMeasuresWhatLiesInTheImage) {
  // Far outside, an absurd spot size, a NaN centre: every figure finite, and
  // only pixels inside the image count (value 10, ThresholdAverage).
  struct {
    float x, y, fSpotSize;
    double dY;
  } cases[] = {{-1000.0f, 20.0f, 6.0f, 0.0},
               {20.0f, 20.0f, 1e30f, 40.0 * 40.0 * 10.0},
               {std::nanf(""), 20.0f, 6.0f, 0.0},
               {20.0f, 20.0f, std::nanf(""), 40.0 * 40.0 * 10.0}};
  for (const auto& c : cases) {
    for (const std::string* boundary : {&opt::kCircleBoundary, &opt::kOuterContour}) {
      CProcessState s;
      Init8(s, 40, 40, cv::Scalar(10, 10, 10));
      s.m_nCols = s.m_nRows = 1;
      s.m_fSpotSize = c.fSpotSize;
      s.m_dwSteps = STEP_COLOUR_PASS;
      s.m_optBoundary.Select(*boundary);
      s.m_optMethod.Select(opt::kThresholdAverage);
      SLedPointInfo* spot = AddSpot(s, c.x, c.y);
      s.m_arrCells = {spot};
      ASSERT_EQ(measure::MeasureLeds(s, false), S_OK);
      EXPECT_TRUE(std::isfinite(spot->dX) && std::isfinite(spot->dY) && std::isfinite(spot->dZ));
      // Without an outline the polygon walk visits nothing.
      EXPECT_EQ(spot->dY, *boundary == opt::kCircleBoundary ? c.dY : 0.0)
          << c.x << " " << c.fSpotSize << " " << *boundary;
    }
  }
}

TEST(MeasureLeds, SixteenBitImageIsMeasuredWhenPresent) {
  CProcessState s;
  measuretest::Init16(s, 20, 20, cv::Scalar(0, 0, 3000));
  s.m_nColor = 2;
  s.m_nCols = s.m_nRows = 1;
  s.m_fSpotSize = 2.0f;
  s.m_optMethod.Select(opt::kThresholdAverage);
  s.m_arrCells = {AddSpot(s, 10, 10)};
  ASSERT_EQ(measure::MeasureLeds(s, false), S_OK);
  EXPECT_EQ(s.m_arrCells[0]->dY, 5 * 3000.0);
}

}  // namespace
