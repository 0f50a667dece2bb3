/*
 * Checks the colour measurement in three stages, each on values that can be worked out by hand.
 * The conversion is called directly first, then the colour pass runs over small images with one or
 * two pixels set, and last a whole spot measurement fits X and Z to the luminance of the selected
 * method. Expected results come from the matrix weights, so a change to those weights has to be
 * made here too.
 */
#include <gtest/gtest.h>

#include "measure/MeasureFixture.h"

namespace {

using measure::AdobeRgbToXyz;
using measuretest::AddSpot;
using measuretest::Init8;
using measuretest::Working;

TEST(AdobeRgbToXyz, PrimariesAndWhite) {
  struct {
    float rgb[3];
    float xyz[3];
  } cases[] = {
      // Rows of the matrix, summed (G' + R') + B' in single precision.
      {{1, 1, 1}, {(0.18556f + 0.57667f) + 0.18823f, (0.62736f + 0.29734f) + 0.07529f,
                   (0.07069f + 0.02703f) + 0.99134f}},
      {{1, 0, 0}, {0.57667f, 0.29734f, 0.02703f}},
      {{0, 0, 0}, {0, 0, 0}},
  };
  // Exact equality is possible because the transfer curve leaves 0 and 1 unchanged, so the matrix
  // sums are the only source of rounding.
  for (const auto& c : cases) {
    float xyz[3];
    AdobeRgbToXyz(c.rgb, xyz);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(xyz[i], c.xyz[i]) << c.rgb[0] << c.rgb[1] << c.rgb[2];
  }
  float white[3];
  const float one[3] = {1, 1, 1};
  AdobeRgbToXyz(one, white);
  EXPECT_NEAR(white[0], 0.95046f, 1e-6f);
  EXPECT_NEAR(white[1], 0.99999f, 1e-6f);
  EXPECT_NEAR(white[2], 1.08906f, 1e-6f);
}

TEST(AdobeRgbToXyz, TransferExponentIs563Over256) {
  const float rgb[3] = {0.5f, 0.0f, 0.0f};
  float xyz[3];
  AdobeRgbToXyz(rgb, xyz);
  // The expected X is about 0.12557. An exponent of 2.2 would give about 0.12551, far outside the
  // tolerance of 1e-7, so the test tells the two curves apart.
  EXPECT_NEAR(xyz[0], 0.57667 * std::pow(0.5, 563.0 / 256.0), 1e-7);
}

TEST(ColourPass, RedCodeIgnoresAPixelWhoseRedIsBelowTheThreshold) {
  // Centre: red 255 only; right neighbour: red 4, green and blue 255.
  CProcessState s;
  Init8(s, 9, 9);
  s.m_nColor = 0;
  // With this size the walk visits the centre and its four direct neighbours, so the right-hand
  // pixel is reached and only the threshold keeps it out.
  s.m_fSpotSize = 2.0f;
  s.m_pImage8.at<cv::Vec3b>(4, 4) = cv::Vec3b(0, 0, 255);
  s.m_pImage8.at<cv::Vec3b>(4, 5) = cv::Vec3b(255, 255, 4);
  SLedPointInfo* spot = AddSpot(s, 4, 4);
  EXPECT_EQ(measure::MeasureColour(s, Working(s), cv::Rect(1, 1, 6, 6), *spot), 1);
  EXPECT_FLOAT_EQ(spot->dX, 0.57667f);
  EXPECT_FLOAT_EQ(spot->dY, 0.29734f);
  EXPECT_FLOAT_EQ(spot->dZ, 0.02703f);
}

TEST(ColourPass, MeansOverTheCountedPixels) {
  // Two lit pixels: white and pure red; 16-bit data at full scale.
  CProcessState s;
  measuretest::Init16(s, 9, 9);
  s.m_nColor = 0;
  s.m_fSpotSize = 2.0f;
  s.m_pImage16.at<cv::Vec3w>(4, 4) = cv::Vec3w(65535, 65535, 65535);
  // Samples run red, green, blue in the 16-bit image but blue, green, red in the 8-bit one, so
  // pure red has its value first here.
  s.m_pImage16.at<cv::Vec3w>(3, 4) = cv::Vec3w(65535, 0, 0);
  SLedPointInfo* spot = AddSpot(s, 4, 4);
  EXPECT_EQ(measure::MeasureColour(s, Working(s), cv::Rect(1, 1, 6, 6), *spot), 2);
  const float white[3] = {1, 1, 1}, red[3] = {1, 0, 0};
  float w[3], r[3];
  AdobeRgbToXyz(white, w);
  AdobeRgbToXyz(red, r);
  EXPECT_DOUBLE_EQ(spot->dX, (static_cast<double>(w[0]) + r[0]) / 2);
  EXPECT_DOUBLE_EQ(spot->dY, (static_cast<double>(w[1]) + r[1]) / 2);
  EXPECT_DOUBLE_EQ(spot->dZ, (static_cast<double>(w[2]) + r[2]) / 2);
}

struct SColourCase {
  const char* pName;
  std::uint32_t dwSteps;
  cv::Vec3b centre;  // blue, green, red
  const std::string* pMethod;
  double dX, dY, dZ;
};

// A one-pixel spot measured through MeasureSpot.
SLedPointInfo* RunSpot(CProcessState& s, const SColourCase& c) {
  // The returned spot belongs to the state, so s must outlive any use of the pointer.
  Init8(s, 5, 5);
  s.m_pImage8.at<cv::Vec3b>(2, 2) = c.centre;
  s.m_nColor = 0;
  s.m_fSpotSize = 1.0f;
  s.m_dwSteps = c.dwSteps;
  s.m_optMethod.Select(*c.pMethod);
  SLedPointInfo* spot = AddSpot(s, 2, 2);
  measure::MeasureSpot(s, Working(s), cv::Rect(0, 0, 5, 5), *spot);
  return spot;
}

TEST(MeasureSpot, ColourPassRescalesToTheMethodsLuminance) {
  // Pure red 255: luminance by ThresholdAverage 255, colour pass Y 0.29734,
  // so X and Z are scaled by 255 / 0.29734.
  const double f = 255.0 / static_cast<double>(0.29734f);
  // With f about 857.6, the second case expects X near 494.55 and Z near 23.18, while Y stays at
  // the luminance of 255. Without the colour pass, X and Z stay 0.
  const SColourCase cases[] = {
      {"pass clear", 0, cv::Vec3b(0, 0, 255), &opt::kThresholdAverage, 0.0, 255.0, 0.0},
      {"pass set", STEP_COLOUR_PASS | 63, cv::Vec3b(0, 0, 255), &opt::kThresholdAverage,
       static_cast<double>(0.57667f) * f, 255.0, static_cast<double>(0.02703f) * f},
      // A luminance of 0 zeroes all three.
      {"luminance 0", STEP_COLOUR_PASS, cv::Vec3b(0, 0, 255), &opt::kHyperbolaModel, 0.0, 0.0,
       0.0},
      // No pixel counted (red below the threshold): X = Z = 0, Y the luminance.
      {"no colour pixel", STEP_COLOUR_PASS, cv::Vec3b(0, 0, 3), &opt::kYuvLuminance, 0.0, 16.0,
       0.0},
  };
  for (const auto& c : cases) {
    CProcessState s;
    const SLedPointInfo* spot = RunSpot(s, c);
    // The tolerance grows with the expected value yet stays at 1e-9 when that is 0, where a purely
    // relative one would vanish.
    EXPECT_NEAR(spot->dX, c.dX, 1e-9 * (1 + c.dX)) << c.pName;
    EXPECT_NEAR(spot->dY, c.dY, 1e-9 * (1 + c.dY)) << c.pName;
    EXPECT_NEAR(spot->dZ, c.dZ, 1e-9 * (1 + c.dZ)) << c.pName;
  }
}

}  // namespace
