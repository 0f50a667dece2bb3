#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "measure/MeasureFixture.h"
#include "measure/Models.h"

namespace {

using measure::CConeModel;
using measure::CExpAndHyperbola;
using measure::ChyperbolaFit;
using measure::CSurfaceFit;
using measure::InvertMatrix;

// Samples on value = f(x, y) over the integer grid x0..x1, y0..y1.
std::vector<cv::Point3f> Grid(int x0, int x1, int y0, int y1, const std::function<double(double, double)>& f) {
  std::vector<cv::Point3f> v;
  for (int x = x0; x <= x1; ++x) {
    for (int y = y0; y <= y1; ++y) v.emplace_back(x, y, static_cast<float>(f(x, y)));
  }
  return v;
}

TEST(ConeModel, InterceptOfALinearProfile) {
  const auto v = Grid(-3, 3, -3, 3, [](double x, double y) { return 100.0 - 10.0 * std::sqrt(x * x + y * y); });
  const CConeModel m(v.data(), static_cast<std::int32_t>(v.size()));
  EXPECT_NEAR(m.m_fValue, 100.0f, 1e-3f);
}

TEST(ProfileFits, DegenerateSamplesGiveTheirMean) {
  // One distinct radius (or none): the slope is undetermined.
  struct {
    std::vector<cv::Point3f> samples;
    float fExpect;
  } cases[] = {{{}, 0.0f},
               {{{0, 0, 70}}, 70.0f},
               {{{1, 0, 10}, {0, 1, 20}, {-1, 0, 30}, {0, -1, 60}}, 30.0f},
               {{{1, 1, 4}, {-1, 1, 8}}, 6.0f}};
  for (const auto& c : cases) {
    const std::int32_t n = static_cast<std::int32_t>(c.samples.size());
    const CConeModel cone(c.samples.data(), n);
    EXPECT_EQ(cone.m_fValue, c.fExpect) << n << " samples";
    CSurfaceFit surf(c.samples.data(), n);
    EXPECT_EQ(surf.Fit(2), 1);
    EXPECT_EQ(surf.m_fValue, c.fExpect) << n << " samples";
  }
}

TEST(SurfaceFit, ParaboloidCoefficientsAndVolume) {
  const auto v = Grid(-2, 2, -2, 2, [](double x, double y) { return 50.0 - (x * x + y * y); });
  CSurfaceFit m(v.data(), static_cast<std::int32_t>(v.size()));
  EXPECT_EQ(m.Fit(2), 1);
  EXPECT_EQ(m.m_nFitType, 2);
  EXPECT_FLOAT_EQ(m.m_fA, 50.0f);
  EXPECT_FLOAT_EQ(m.m_fB, -1.0f);
  // Integral of 50 - x² - y² over [-2, 2]²: 50 * 16 - 128 / 3.
  EXPECT_FLOAT_EQ(m.m_fValue, static_cast<float>(800.0 - 128.0 / 3.0));
}

TEST(SurfaceFit, FitTypes) {
  const auto v = Grid(-2, 2, -2, 2, [](double x, double y) { return 50.0 - (x * x + y * y); });
  struct {
    std::int32_t nType, nResult;
  } cases[] = {{5, 0}, {0, 1}, {1, 1}, {-1, 0}};
  for (const auto& c : cases) {
    CSurfaceFit m(v.data(), static_cast<std::int32_t>(v.size()));
    EXPECT_EQ(m.Fit(c.nType), c.nResult) << c.nType;
    EXPECT_EQ(m.m_nFitType, c.nType);
    EXPECT_EQ(m.m_fA, 0.0f);
    EXPECT_EQ(m.m_fValue, 0.0f);
  }
}

TEST(HyperbolaFit, RecoversTheSurfaceAndIntegratesIt) {
  // 2u + 0.5g + y + 7 over x 0..3, y 0..2; the integrals over [0,3]x[0,2]:
  // u 26, g 18, y 6, area 6, so the figure is 52 + 9 + 6 + 42 = 109.
  const auto v = Grid(0, 3, 0, 2, [](double x, double y) {
    return 2.0 * (x * x + y * y) + 0.5 * (x + x * y) + y + 7.0;
  });
  ChyperbolaFit m(v.data(), static_cast<std::int32_t>(v.size()));
  EXPECT_EQ(m.Run(), 1);
  EXPECT_NEAR(m.m_fCoef[0], 2.0f, 1e-4f);
  EXPECT_NEAR(m.m_fCoef[1], 0.5f, 1e-4f);
  EXPECT_NEAR(m.m_fCoef[2], 1.0f, 1e-4f);
  EXPECT_NEAR(m.m_fCoef[3], 7.0f, 1e-4f);
  EXPECT_NEAR(m.m_fValue, 109.0f, 1e-3f);
}

TEST(ExpHyperbolaFit, RecoversThePolynomialAndIntegratesIt) {
  // x² + 2xy + 3y² + 4x + 5y + 6 over x 0..3, y 0..2: integrals 18, 9, 8, 9,
  // 6 and area 6: 18 + 18 + 24 + 36 + 30 + 36 = 162.
  const auto v = Grid(0, 3, 0, 2, [](double x, double y) {
    return x * x + 2 * x * y + 3 * y * y + 4 * x + 5 * y + 6;
  });
  CExpAndHyperbola m(v.data(), static_cast<std::int32_t>(v.size()));
  EXPECT_EQ(m.Run(), 1);
  const float expect[7] = {1, 2, 3, 4, 5, 0, 6};
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(m.m_fExpCoef[i], expect[i], 2e-3f) << i;
  EXPECT_NEAR(m.m_fValue, 162.0f, 0.05f);
}

TEST(ExpHyperbolaFit, ExponentialTermSumsOverTheCellCentres) {
  // exp(r) + 3 over x 0..3, y 0..2: the figure is the single-precision sum of
  // exp at the six cell centres (i + 0.5, j + 0.5) plus 3 times the area 6.
  const auto v = Grid(0, 3, 0, 2, [](double x, double y) {
    return static_cast<double>(std::exp(std::sqrt(static_cast<float>(x * x + y * y)))) + 3.0;
  });
  CExpAndHyperbola m(v.data(), static_cast<std::int32_t>(v.size()));
  EXPECT_EQ(m.Run(), 1);
  EXPECT_NEAR(m.m_fExpCoef[5], 1.0f, 1e-4f);
  EXPECT_NEAR(m.m_fExpCoef[6], 3.0f, 1e-3f);
  float fS = 0.0f;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 2; ++j) {
      const float px = i + 0.5f, py = j + 0.5f;
      fS += std::exp(std::sqrt(px * px + py * py));
    }
  }
  EXPECT_NEAR(m.m_fValue, fS + 18.0f, 0.02f);
}

TEST(ExpHyperbolaFit, OverflowingExponentialGivesAFiniteFigure) {
  // Radii near 95 overflow expf: the figure must not be NaN or infinite.
  const auto v = Grid(90, 96, 0, 3, [](double, double) { return 100.0; });
  CExpAndHyperbola m(v.data(), static_cast<std::int32_t>(v.size()));
  m.Run();
  EXPECT_TRUE(std::isfinite(m.m_fValue));
}

TEST(ProfileFits, ZeroPivotLeavesZero) {
  // Every sample at the centre: the normal equations are singular.
  const std::vector<cv::Point3f> v = {{0, 0, 80}, {0, 0, 90}};
  ChyperbolaFit h(v.data(), 2);
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.m_fValue, 0.0f);
  CExpAndHyperbola e(v.data(), 2);
  EXPECT_EQ(e.Run(), 0);
  EXPECT_EQ(e.m_fValue, 0.0f);
  // The same through the methods: a one-pixel walk.
  for (const std::string* method : {&opt::kHyperbolaModel, &opt::kExpHyperbolaModel}) {
    CProcessState s;
    measuretest::Init8(s, 5, 5, cv::Scalar(200, 200, 200));
    s.m_fSpotSize = 1.0f;
    SLedPointInfo* spot = measuretest::AddSpot(s, 2, 2);
    EXPECT_EQ(measuretest::Luminance(s, *spot, *method), 0.0) << *method;
  }
}

TEST(InvertMatrix, PivotsAndSingularity) {
  // Needs a row exchange: the first pivot is 0.
  const double a[9] = {0, 2, 0, 1, 0, 0, 0, 0, 4};
  double inv[9];
  ASSERT_EQ(InvertMatrix(a, inv, 3), 1);
  const double expect[9] = {0, 1, 0, 0.5, 0, 0, 0, 0, 0.25};
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(inv[i], expect[i]) << i;
  const double singular[4] = {1, 2, 2, 4};
  EXPECT_EQ(InvertMatrix(singular, inv, 2), 0);
}

TEST(InvertMatrix, PivotTiesKeepTheEarlierRow) {
  // A tie in column 0 between rows whose other entries differ by 1e-16: the
  // pivot row chosen decides whether 1 + 1e-16 absorbs the 1e-16, so the
  // result shows which row won. Keeping the earlier row loses it, giving the
  // exact inverse of the matrix with 1e-16 read as 0.
  struct {
    const char* pName;
    std::vector<double> a, expect;
  } cases[] = {
      {"row k against a later equal row", {1, 1, -1, 1e-16}, {0, -1, 1, 1}},
      {"first of two equal larger rows",
       {0, 0, 1, 1, 1, 0, -1, 1e-16, 0},
       {0, 0, -1, 0, 1, 1, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    const std::int32_t n = c.a.size() == 4 ? 2 : 3;
    std::vector<double> inv(c.a.size());
    ASSERT_EQ(InvertMatrix(c.a.data(), inv.data(), n), 1) << c.pName;
    EXPECT_EQ(inv, c.expect) << c.pName;
  }
}

TEST(InvertMatrix, MoreThanFiftyIsRefusedUntouched) {
  std::vector<double> a(51 * 51, 0.0), inv(51 * 51, -7.0);
  for (int i = 0; i < 51; ++i) a[i * 51 + i] = 1.0;
  EXPECT_EQ(InvertMatrix(a.data(), inv.data(), 51), 0);
  for (double d : inv) ASSERT_EQ(d, -7.0);
  std::vector<double> inv50(50 * 50);
  std::vector<double> a50(50 * 50, 0.0);
  for (int i = 0; i < 50; ++i) a50[i * 50 + i] = 2.0;
  EXPECT_EQ(InvertMatrix(a50.data(), inv50.data(), 50), 1);
  EXPECT_EQ(inv50[49 * 50 + 49], 0.5);
}

TEST(ProfileMethods, SamplesAreThePassingPixels) {
  // A cone 100 - 10r in the pixels up to distance 2 where r is whole, dark
  // (below the threshold) elsewhere: the fit sees only the lit samples. With
  // code 12 a lit pixel's channels are v + 1, v, v - 1 (mean v), and a pixel
  // at (3, 0) with blue 0 but red and green 255 must not become a sample.
  struct {
    int nColor;
    bool bSplit;
  } cases[] = {{0, false}, {measure::kMultiColour, true}};
  for (const auto& c : cases) {
    CProcessState s;
    measuretest::Init8(s, 11, 11, cv::Scalar(2, 2, 2));
    s.m_nColor = c.nColor;
    const int lit[9][3] = {{0, 0, 100}, {-1, 0, 90}, {1, 0, 90}, {0, -1, 90}, {0, 1, 90},
                           {-2, 0, 80}, {2, 0, 80},  {0, -2, 80}, {0, 2, 80}};
    for (const auto& p : lit) {
      const int v = p[2];
      s.m_pImage8.at<cv::Vec3b>(5 + p[1], 5 + p[0]) =
          c.bSplit ? cv::Vec3b(v - 1, v, v + 1) : cv::Vec3b(v, v, v);
    }
    if (c.bSplit) s.m_pImage8.at<cv::Vec3b>(5, 8) = cv::Vec3b(0, 255, 255);
    s.m_fSpotSize = 8.0f;
    SLedPointInfo* spot = measuretest::AddSpot(s, 5, 5);
    EXPECT_NEAR(measuretest::Luminance(s, *spot, opt::kModeling), 100.0, 1e-4) << c.nColor;
  }
}

}  // namespace
