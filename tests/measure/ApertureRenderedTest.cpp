// Aperture photometry on rendered tiles: the scatter against the noise the
// renderer put in, and the evenness after the perspective compensation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/Camera.h"
#include "measure/Aperture.h"
#include "measure/CircleOverlap.h"
#include "measure/Measure.h"
#include "measure/MeasureFixture.h"
#include "processor/ImageProcessor.h"
#include "tools/Render.h"
#include "tools/RenderSpots.h"

namespace {

using measure::SAperturePlan;

constexpr double kLuma[3] = {0.257, 0.504, 0.098};

// One rendered photo analysed by the whole processor with one method.
struct SAnalysed {
  SRenderTruth truth;
  std::vector<const SLedPointInfo*> leds;  // per cell, null when not found
  SAperturePlan plan;
  IImageProcess* p = nullptr;
  ~SAnalysed() {
    if (p != nullptr) p->Release();
  }
};

std::int32_t MethodIndex(const std::string& label) {
  const COptionList list = opt::MakeMethodList();
  for (size_t i = 0; i < list.pLabels.size(); ++i) {
    if (list.pLabels[i] == label) return static_cast<std::int32_t>(i);
  }
  return -1;
}

void Analyse(const SRenderParams& rp, const std::string& method, SAnalysed* pOut) {
  std::vector<std::uint16_t> samples;
  std::string err;
  ASSERT_TRUE(RenderPhoto(rp, &pOut->truth, &samples, &err)) << err;
  const SRenderTruth& t = pOut->truth;
  const size_t stride = Stride48(t.nWidth);
  std::vector<std::uint8_t> rows(stride * static_cast<size_t>(t.nHeight), 0);
  for (std::int32_t y = 0; y < t.nHeight; ++y) {
    std::memcpy(rows.data() + stride * static_cast<size_t>(y),
                samples.data() + static_cast<size_t>(y) * t.nWidth * 3, static_cast<size_t>(t.nWidth) * 6);
  }
  std::uint8_t options[48] = {};
  const std::int32_t nMethod = MethodIndex(method);
  std::memcpy(options + 16 + 4, &nMethod, 4);
  ASSERT_EQ(CreateImageProcess(&pOut->p, nullptr, rows.data(), t.nWidth, t.nHeight, 0, t.nMode,
                               t.nCols, t.nRows, 0, nullptr, 0, options, nullptr),
            S_OK);
  ASSERT_TRUE(SUCCEEDED(pOut->p->Process()));
  const CProcessState& s = *dynamic_cast<CImageProcessBase*>(pOut->p);
  pOut->plan = measure::PlanApertures(s, s.m_pImage16);
  // A cell counts as found when its LED sits within a third of a pitch of
  // the drawn spot.
  for (std::int32_t r = 0; r < t.nRows; ++r) {
    for (std::int32_t c = 0; c < t.nCols; ++c) {
      const SRenderCell& cell = t.cells[static_cast<size_t>(c + r * t.nCols)];
      const SLedPointInfo* led = pOut->p->GetLed(c, r);
      const bool bNear = led != nullptr && cell.bLit &&
                         std::hypot(led->ptCenter.x - cell.spots[0].x,
                                    led->ptCenter.y - cell.spots[0].y) < t.dPitch / 3;
      pOut->leds.push_back(bNear ? led : nullptr);
    }
  }
}

// A cell's border with another spot: p lies a * p.x + b * p.y - c pixels
// beyond it.
struct SBorderLine {
  double a, b, c;
  double Beyond(double x, double y) const { return a * x + b * y - c; }
};

std::vector<SBorderLine> Borders(cv::Point2d c, const std::vector<cv::Point2d>& sites) {
  std::vector<SBorderLine> v;
  for (const cv::Point2d& q : sites) {
    const cv::Point2d n = (q - c) / cv::norm(q - c), m = 0.5 * (c + q);
    v.push_back({n.x, n.y, n.dot(m)});
  }
  return v;
}

// The area of the pixel at (x, y) inside the aperture of the spot drawn at
// c: the circle, with plan.bCells cut to the points nearer c than any other
// drawn spot (by 8 x 8 subsamples where a border crosses it).
double CoveredArea(const SAperturePlan& plan, cv::Point2d c, const std::vector<SBorderLine>& borders,
                   int x, int y) {
  const double w = measure::PixelOverlap(x - c.x, y - c.y, plan.dRadius);
  if (!plan.bCells || w <= 0.0) return w;
  bool bBorder = false;
  for (const SBorderLine& h : borders) {
    const double d = h.Beyond(x, y);
    if (d >= 0.75) return 0.0;
    bBorder = bBorder || d > -0.75;
  }
  if (!bBorder) return w;
  int n = 0;
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 8; ++i) {
      const double px = x - 0.5 + (i + 0.5) / 8, py = y - 0.5 + (j + 0.5) / 8;
      bool bIn = (px - c.x) * (px - c.x) + (py - c.y) * (py - c.y) < plan.dRadius * plan.dRadius;
      for (const SBorderLine& h : borders) bIn = bIn && h.Beyond(px, py) < 0.0;
      n += bIn ? 1 : 0;
    }
  }
  return n / 64.0;
}

// The variance of one LED's aperture luma that the renderer's noise model
// gives: shot noise of light and background, read noise and the rounding
// of every covered pixel, and the annulus mean's own noise spread over the
// aperture (a photo-wide background adds nothing that differs from LED to
// LED).
double PredictedVariance(const SRenderParams& rp, const SRenderCell& cell, const SAperturePlan& plan,
                         const std::vector<cv::Point2d>& all) {
  auto pixelVariance = [&](const double light[3]) {
    double v = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double shot = rp.dGain > 0.0 ? (rp.dBackground + light[k]) / rp.dGain : 0.0;
      v += kLuma[k] * kLuma[k] * (shot + rp.dReadNoise * rp.dReadNoise + 1.0 / 12.0);
    }
    return v;
  };
  const double none[3] = {0.0, 0.0, 0.0};
  const double dReach = std::max(plan.dOuter, plan.dRadius);
  double var = 0.0;
  for (const SRenderSpot& spot : cell.spots) {
    const render::SSpotWindow win = render::SpotWeights(spot.x, spot.y, spot.sigma, rp.dCore);
    double area = 0.0;
    int nAnnulus = 0;
    // The annulus leaves out what lies within its start of another spot;
    // a cell's border lies halfway to another spot.
    std::vector<cv::Point2d> near;
    for (const cv::Point2d& q : all) {
      const double d = std::hypot(q.x - spot.x, q.y - spot.y);
      if (d > 1e-9 && d < plan.dOuter + plan.dInner + (plan.bCells ? 2.0 : 0.0)) near.push_back(q);
    }
    auto excluded = [&](int x, int y) {
      for (const cv::Point2d& q : near) {
        if (std::hypot(x - q.x, y - q.y) < plan.dInner) return true;
      }
      return false;
    };
    const std::vector<SBorderLine> borders = Borders({spot.x, spot.y}, near);
    for (int y = static_cast<int>(spot.y - dReach) - 1; y <= spot.y + dReach + 1; ++y) {
      for (int x = static_cast<int>(spot.x - dReach) - 1; x <= spot.x + dReach + 1; ++x) {
        const double d = std::hypot(x - spot.x, y - spot.y);
        if (d >= plan.dInner && d < plan.dOuter && !excluded(x, y)) ++nAnnulus;
        const double w = CoveredArea(plan, {spot.x, spot.y}, borders, x, y);
        if (w <= 0.0) continue;
        const int i = x - win.x0, j = y - win.y0;
        const bool bIn = i >= 0 && j >= 0 && i < win.side && j < win.side;
        double light[3];
        for (int k = 0; k < 3; ++k) light[k] = bIn ? spot.flux[k] * win.w[j * win.side + i] : 0.0;
        var += w * w * pixelVariance(light);
        area += w;
      }
    }
    if (plan.dOuter > plan.dInner) var += area * area * pixelVariance(none) / std::max(1, nAnnulus);
  }
  return var;
}

struct SScatter {
  double dRelative = 0.0;  // residual sigma / mean Y
  double dFloor = 0.0;     // predicted sigma / mean Y
  int nLeds = 0;
};

// The residual of Y = a flux + b over the found LEDs, and the noise floor.
SScatter Scatter(const SRenderParams& rp, const SAnalysed& a) {
  std::vector<cv::Point2d> all;
  for (const SRenderCell& c : a.truth.cells) {
    for (const SRenderSpot& s : c.spots) {
      if (c.bLit) all.emplace_back(s.x, s.y);
    }
  }
  std::vector<double> f, y;
  double var = 0.0;
  for (size_t i = 0; i < a.leds.size(); ++i) {
    if (a.leds[i] == nullptr) continue;
    f.push_back(Luma(a.truth.cells[i].flux));
    y.push_back(a.leds[i]->dY);
    var += PredictedVariance(rp, a.truth.cells[i], a.plan, all);
  }
  const double n = static_cast<double>(f.size());
  double sf = 0, sy = 0, sff = 0, sfy = 0;
  for (size_t i = 0; i < f.size(); ++i) sf += f[i], sy += y[i], sff += f[i] * f[i], sfy += f[i] * y[i];
  const double slope = (n * sfy - sf * sy) / (n * sff - sf * sf), icpt = (sy - slope * sf) / n;
  double ss = 0;
  for (size_t i = 0; i < f.size(); ++i) ss += std::pow(y[i] - slope * f[i] - icpt, 2);
  SScatter s;
  s.nLeds = static_cast<int>(f.size());
  s.dRelative = std::sqrt(ss / (n - 2)) / (sy / n);
  s.dFloor = std::sqrt(var / n) / (sy / n);
  return s;
}

SRenderParams Tile(std::int32_t nCols, std::int32_t nRows, std::int32_t nMode, double dPitch,
                   double dRotation, double kx, double ky, std::uint64_t nSeed) {
  SRenderParams p;
  p.nCols = nCols;
  p.nRows = nRows;
  p.nMode = nMode;
  p.dPitch = dPitch;
  p.dRotation = dRotation;
  p.dPerspX = kx;
  p.dPerspY = ky;
  p.dVignetting = 0.15;
  p.nSeed = nSeed;
  return p;
}

// The aperture the plan chose, for the printed lines.
std::string Describe(const SAperturePlan& plan) {
  char text[96];
  if (plan.bCells) {
    std::snprintf(text, sizeof text, "radius %.2f cut to the cells, photo-wide background", plan.dRadius);
  } else {
    std::snprintf(text, sizeof text, "radius %.2f, annulus %.2f to %.2f", plan.dRadius, plan.dInner, plan.dOuter);
  }
  return text;
}

TEST(ApertureRendered, ScattersWithinTheNoiseFloorOnTiltedTiles) {
  // Under 1000 LEDs each, so no perspective compensation scales Y; every
  // LED sits at its own sub-pixel phase. The spots of the last four lie too
  // close for an annulus between them.
  struct {
    const char* what;
    SRenderParams p;
  } cases[] = {
      {"30 x 20, pitch 24", Tile(30, 20, 0, 24.0, 1.5, 0.04, 0.03, 21)},
      {"24 x 16, pitch 34", Tile(24, 16, 0, 34.0, -1.0, 0.05, 0.03, 22)},
      {"30 x 20, pitch 24, sigma 3", Tile(30, 20, 0, 24.0, -1.5, 0.03, 0.04, 25)},
      {"20 x 12 two spots, sigma 2.4", Tile(20, 12, 1, 32.0, 1.0, 0.03, 0.02, 24)},
      // Two spots a cell with the default sigma sit only 7 sigmas apart.
      {"20 x 12 two spots, pitch 32", Tile(20, 12, 1, 32.0, 1.0, 0.03, 0.02, 23)},
      {"20 x 12 two spots (mode 2), pitch 32", Tile(20, 12, 2, 32.0, -2.0, 0.05, -0.03, 26)},
  };
  cases[1].p.dBackground = 2000.0;
  cases[2].p.dSigma = 3.0;
  cases[3].p.dSigma = 2.4;
  for (const auto& c : cases) {
    SAnalysed ap, yuv;
    Analyse(c.p, opt::kAperturePhotometry, &ap);
    Analyse(c.p, opt::kYuvLuminance, &yuv);
    const SScatter a = Scatter(c.p, ap), d = Scatter(c.p, yuv);
    std::printf("%s: %d LEDs, aperture %s: relative scatter %.5f, noise floor %.5f (%.2f x); "
                "default method %.5f\n",
                c.what, a.nLeds, Describe(ap.plan).c_str(), a.dRelative, a.dFloor, a.dRelative / a.dFloor,
                d.dRelative);
    EXPECT_EQ(a.nLeds, c.p.nCols * c.p.nRows) << c.what;
    // Apertures cut to cells take the photo-wide background from the pixels
    // far from every LED.
    for (const double b : ap.plan.dBackground) {
      if (ap.plan.bCells) {
        EXPECT_NEAR(b, c.p.dBackground, 1.0 + 1e-3 * c.p.dBackground) << c.what;
      }
    }
    EXPECT_LE(a.dRelative, 1.3 * a.dFloor) << c.what;
    EXPECT_LT(a.dRelative, 0.25 * d.dRelative) << c.what;
  }
}

// Relative sigma of the found LEDs' Y.
double Evenness(const SAnalysed& a) {
  double n = 0, s = 0, ss = 0;
  for (const SLedPointInfo* p : a.leds) {
    if (p == nullptr) continue;
    n += 1, s += p->dY, ss += p->dY * p->dY;
  }
  return std::sqrt(std::max(0.0, ss / n - (s / n) * (s / n))) / (s / n);
}

TEST(ApertureRendered, PerspectiveCompensationEvensAUniformTile) {
  // More than 1000 LEDs, all equally bright: the compensation assumes each
  // LED's whole light.
  SRenderParams p = Tile(40, 30, 0, 24.0, 0.0, 0.05, 0.03, 31);
  p.dVignetting = 0.0;
  p.dSpread = 0.0;
  SAnalysed ap, yuv;
  Analyse(p, opt::kAperturePhotometry, &ap);
  Analyse(p, opt::kYuvLuminance, &yuv);
  const double a = Evenness(ap), d = Evenness(yuv);
  std::printf("uniform 40 x 30 in perspective, compensated: spread of Y %.2f %% with the aperture, "
              "%.2f %% with the default method\n", 100.0 * a, 100.0 * d);
  int nFound = 0;
  for (const SLedPointInfo* led : ap.leds) nFound += led != nullptr ? 1 : 0;
  EXPECT_EQ(nFound, 1200);
  EXPECT_LE(a, 0.03);
}

}  // namespace
