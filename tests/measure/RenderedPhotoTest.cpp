// The measurement on rendered tile photos: cells are filled from the
// renderer's truth (spot centres), so these tests depend on no detection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "measure/Measure.h"
#include "measure/MeasureFixture.h"
#include "tools/Render.h"

namespace {

// Keeps the photo together with the spot centres and fluxes it was drawn from, so that measured
// values can be compared with known ones.
struct SRendered {
  SRenderTruth truth;
  cv::Mat image16;
};

SRendered Render(std::int32_t nMode, char cColour, double dSpread = 0.2) {
  SRenderParams p;
  p.nCols = 24;
  p.nRows = 12;
  p.nMode = nMode;
  p.cColour = cColour;
  p.dSpread = dSpread;
  p.nDead = 6;
  SRendered r;
  std::vector<std::uint16_t> samples;
  std::string err;
  // The function returns a value, so a fatal ASSERT cannot be used here; a failed rendering is
  // recorded and the code runs on.
  EXPECT_TRUE(RenderPhoto(p, &r.truth, &samples, &err)) << err;
  // The Mat header only points into samples, which is destroyed on return. The clone gives the
  // result its own pixels.
  r.image16 = cv::Mat(r.truth.nHeight, r.truth.nWidth, CV_16UC3, samples.data()).clone();
  return r;
}

// Reads the state's spot size, so that must be set first. The radius is half the diagonal of a
// square with the spot size as its side: for 12 it is 12 * sqrt(0.5) = 8.49. The box takes the
// truncated centre less half the side, so x 100.7 gives columns 94 to 105.
SLedPointInfo* SpotAt(CProcessState& s, const SRenderSpot& rs) {
  SLedPointInfo* p = measuretest::AddSpot(s, static_cast<float>(rs.x), static_cast<float>(rs.y),
                                          s.m_fSpotSize * std::sqrt(0.5));
  const int nSide = static_cast<int>(s.m_fSpotSize);
  p->rcBox = cv::Rect(static_cast<int>(rs.x) - nSide / 2, static_cast<int>(rs.y) - nSide / 2, nSide,
                      nSide);
  return p;
}

// A processor state holding the photo with every lit cell's spots in place.
void Fill(CProcessState& s, const SRendered& r, float fSpotSize) {
  // Each state gets its own copy because the tests fill several states from one rendering.
  s.m_pImage16 = r.image16.clone();
  cv::Mat img8;
  // 65535 / 257 = 255, so the full 16-bit range maps onto the full 8-bit range. The channel swap
  // that follows is needed because 16-bit data is red first and 8-bit data blue first.
  r.image16.convertTo(img8, CV_8UC3, 1.0 / 257.0);
  cv::cvtColor(img8, s.m_pImage8, cv::COLOR_RGB2BGR);
  s.m_nCols = r.truth.nCols;
  s.m_nRows = r.truth.nRows;
  s.m_nMode = r.truth.nMode;
  s.m_nColor = r.truth.cColour == 'G' ? 1 : r.truth.cColour == 'B' ? 2 : 0;
  // Must precede the loop below, where SpotAt derives each radius and box from it.
  s.m_fSpotSize = fSpotSize;
  s.m_arrCells.assign(r.truth.cells.size(), nullptr);
  if (s.TwoSpot()) s.m_arrLowerCells.assign(r.truth.cells.size(), nullptr);
  for (size_t i = 0; i < r.truth.cells.size(); ++i) {
    const SRenderCell& c = r.truth.cells[i];
    // Unlit cells keep their null pointer, which is why the later loops test bLit before they
    // dereference a cell.
    if (!c.bLit) continue;
    s.m_arrCells[i] = SpotAt(s, c.spots[0]);
    if (s.TwoSpot()) s.m_arrLowerCells[i] = SpotAt(s, c.spots[1]);
  }
}

// Pearson correlation from running sums; both lists need the same length. For a = {1, 2} and b =
// {2, 4} it gives (2 * 10 - 3 * 6) / sqrt((10 - 9) * (40 - 36)) = 1. A list without spread has no
// meaningful result, as the denominator vanishes.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sa += a[i];
    sb += b[i];
    saa += a[i] * a[i];
    sbb += b[i] * b[i];
    sab += a[i] * b[i];
  }
  return (n * sab - sa * sb) / std::sqrt((n * saa - sa * sa) * (n * sbb - sb * sb));
}

// Luminance of every lit cell against its drawn flux.
double MeasuredCorrelation(const CProcessState& s, const SRendered& r) {
  std::vector<double> y, flux;
  for (size_t i = 0; i < r.truth.cells.size(); ++i) {
    if (!r.truth.cells[i].bLit) continue;
    y.push_back(s.m_arrCells[i]->dY);
    flux.push_back(Luma(r.truth.cells[i].flux));
  }
  return Correlation(y, flux);
}

TEST(RenderedPhoto, EveryMethodGivesAFiniteLuminanceForEveryLitLed) {
  // Spot sizes of 2.5 and 5 point-spread sigmas (the default sigma is a
  // tenth of the 24-pixel pitch), one and two spots per cell.
  struct {
    std::int32_t nMode;
    float fSpotSize;
  } cases[] = {{0, 6.0f}, {0, 12.0f}, {1, 6.0f}};
  for (const auto& c : cases) {
    const SRendered r = Render(c.nMode, 'R');
    std::vector<std::string> methods = measuretest::AllMethods();
    methods.push_back(opt::kAperturePhotometry);
    for (const std::string& method : methods) {
      // A fresh state for each method keeps results of one method from reaching the next.
      CProcessState s;
      Fill(s, r, c.fSpotSize);
      s.m_optMethod.Select(method);
      ASSERT_EQ(measure::MeasureLeds(s, s.TwoSpot()), S_OK);
      // Counting first gives one message per method and case instead of one per cell.
      int nBad = 0;
      for (size_t i = 0; i < r.truth.cells.size(); ++i) {
        if (r.truth.cells[i].bLit && !std::isfinite(s.m_arrCells[i]->dY)) ++nBad;
      }
      EXPECT_EQ(nBad, 0) << method << " mode " << c.nMode << " spot size " << c.fSpotSize;
    }
  }
}

TEST(RenderedPhoto, DefaultMethodFollowsTheDrawnFlux) {
  struct {
    std::int32_t nMode;
    float fSpotSize;
    double dSpread;  // relative sigma of the LEDs' brightness
  } cases[] = {{0, 6.0f, 0.05}, {0, 12.0f, 0.05}, {0, 12.0f, 0.2}, {1, 12.0f, 0.05}};
  for (const auto& c : cases) {
    // A small spread is the harder case: the same measuring error weighs more against a smaller
    // variation in flux.
    const SRendered r = Render(c.nMode, 'R', c.dSpread);
    CProcessState s;
    Fill(s, r, c.fSpotSize);
    // No method was selected, so this confirms that the default is the one being judged.
    ASSERT_TRUE(s.m_optMethod.IsCurrent(opt::kYuvLuminance));
    ASSERT_EQ(measure::MeasureLeds(s, s.TwoSpot()), S_OK);
    const double dCorr = MeasuredCorrelation(s, r);
    std::printf("mode %d, spot size %.0f, spread %.2f: YuvLuminance against the drawn flux: "
                "correlation %.5f\n", c.nMode, c.fSpotSize, c.dSpread, dCorr);
    EXPECT_GT(dCorr, 0.995) << "mode " << c.nMode << " spot size " << c.fSpotSize;
  }
}

TEST(RenderedPhoto, ColourPassGivesTheTileItsColour) {
  // Chromaticity x, y of the measured X, Y, Z by lit colour; the luminance
  // stays the method's.
  struct {
    char cColour;
    double x0, x1, y0, y1;
  } cases[] = {{'R', 0.55, 0.70, 0.25, 0.40}, {'G', 0.15, 0.30, 0.55, 0.75},
               {'B', 0.10, 0.20, 0.03, 0.15}};
  const std::string* methods[] = {&opt::kYuvLuminance, &opt::kAperturePhotometry};
  for (const auto& c : cases) {
    for (const std::string* method : methods) {
      const SRendered r = Render(0, c.cColour);
      CProcessState plain, coloured;
      Fill(plain, r, 12.0f);
      Fill(coloured, r, 12.0f);
      plain.m_optMethod.Select(*method);
      coloured.m_optMethod.Select(*method);
      // The two states differ in this step alone, so any difference in dY would come from the
      // colour pass.
      coloured.m_dwSteps = STEP_COLOUR_PASS;
      ASSERT_EQ(measure::MeasureLeds(plain, false), S_OK);
      ASSERT_EQ(measure::MeasureLeds(coloured, false), S_OK);
      for (size_t i = 0; i < r.truth.cells.size(); ++i) {
        if (!r.truth.cells[i].bLit) continue;
        const SLedPointInfo& p = *coloured.m_arrCells[i];
        const double sum = p.dX + p.dY + p.dZ;
        // The tolerance is relative, one millionth of the value, because the methods' luminances
        // differ widely in scale.
        ASSERT_NEAR(p.dY, plain.m_arrCells[i]->dY, 1e-6 * p.dY)
            << *method << " " << c.cColour << " cell " << i;
        // The bounds apply to x = X / (X + Y + Z) and y = Y / (X + Y + Z). A zero sum gives NaN,
        // for which these comparisons are false, so the check fails.
        EXPECT_TRUE(p.dX / sum > c.x0 && p.dX / sum < c.x1 && p.dY / sum > c.y0 && p.dY / sum < c.y1)
            << *method << " " << c.cColour << " cell " << i << ": x " << p.dX / sum << ", y "
            << p.dY / sum;
      }
    }
  }
}

}  // namespace
