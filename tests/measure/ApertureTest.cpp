// Aperture photometry: the exact pixel weights, the background, the centre,
// the clipped count, and on rendered tiles the scatter against the noise the
// renderer put in and the evenness after the perspective compensation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/Camera.h"
#include "measure/Aperture.h"
#include "measure/Measure.h"
#include "measure/MeasureFixture.h"
#include "processor/ImageProcessor.h"
#include "tools/Render.h"
#include "tools/RenderSpots.h"

namespace {

using measure::SAperturePlan;

constexpr double kPi = 3.14159265358979323846;
constexpr double kLuma[3] = {0.257, 0.504, 0.098};
constexpr double kGrey300[3] = {300.0, 300.0, 300.0};
const measure::SBackgroundPlane kFlat300 = measure::SBackgroundPlane::Flat(kGrey300);

struct SDrawn {
  double x, y, sigma, flux;
};

// A 16-bit image whose three channels all hold background(x, y) plus the
// Gaussian spots plus noise of the given sigma (the same draw in every
// channel), rounded to whole samples and clipped at full scale.
cv::Mat Draw(int w, int h, const std::function<double(int, int)>& background,
             const std::vector<SDrawn>& spots, double dNoise = 0.0) {
  cv::RNG rng(7);
  cv::Mat_<double> light(h, w, 0.0);
  for (const SDrawn& d : spots) {
    const render::SSpotWindow win = render::SpotWeights(d.x, d.y, d.sigma, 0.0);
    for (int j = 0; j < win.side; ++j) {
      for (int i = 0; i < win.side; ++i) {
        const int x = win.x0 + i, y = win.y0 + j;
        if (x >= 0 && y >= 0 && x < w && y < h) light(y, x) += d.flux * win.w[j * win.side + i];
      }
    }
  }
  cv::Mat image(h, w, CV_16UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double n = dNoise > 0.0 ? rng.gaussian(dNoise) : 0.0;
      const double v = std::clamp(std::floor(light(y, x) + background(x, y) + n + 0.5), 0.0, 65535.0);
      image.at<cv::Vec3w>(y, x) = cv::Vec3w::all(static_cast<std::uint16_t>(v));
    }
  }
  return image;
}

SAperturePlan Plan(double r, double inner, double outer, double background = 0.0) {
  SAperturePlan p;
  p.dRadius = r;
  p.dInner = inner;
  p.dOuter = outer;
  for (double& b : p.dBackground) b = background;
  return p;
}

SLedPointInfo Measure(const cv::Mat& image, const SAperturePlan& plan, double x, double y) {
  SLedPointInfo spot;
  spot.ptCenter = cv::Point2f(static_cast<float>(x), static_cast<float>(y));
  measure::MeasureByAperture(image, plan, spot, false);
  return spot;
}

TEST(ApertureWeights, SumToTheCircleAreaForOffCentreCircles) {
  const struct {
    double cx, cy, r;
  } cases[] = {{0.3, 0.7, 5.0},   {0.5, 0.5, 3.3},  {0.123, -0.456, 10.01},
               {0.0, 0.0, 0.4},   {0.49, 0.02, 1.0}, {-0.25, 0.5, 7.77}};
  for (const auto& c : cases) {
    double sum = 0.0;
    const int n = static_cast<int>(c.r) + 2;
    // The rows the aperture sums: the same areas as pixel by pixel.
    measure::CCircleRows rows;
    rows.Reset(c.r, -n - c.cx, 2 * n + 1);
    std::vector<double> w(static_cast<size_t>(2 * n + 1));
    for (int y = -n; y <= n; ++y) {
      rows.Row(y - c.cy, w.data());
      for (int x = -n; x <= n; ++x) {
        const double a = measure::PixelOverlap(x - c.cx, y - c.cy, c.r);
        sum += a;
        EXPECT_NEAR(w[static_cast<size_t>(x + n)], a, 1e-12) << x << ", " << y << " r " << c.r;
      }
    }
    EXPECT_NEAR(sum, kPi * c.r * c.r, 1e-4) << c.cx << ", " << c.cy << " r " << c.r;
  }
  // Known pieces: a quarter disc, half a disc, a rectangle wholly inside,
  // one wholly outside.
  EXPECT_NEAR(measure::CircleRectOverlap(1.0, 0.0, 0.0, 1.0, 1.0), kPi / 4, 1e-12);
  EXPECT_NEAR(measure::CircleRectOverlap(2.0, -3.0, 0.0, 3.0, 3.0), 2 * kPi, 1e-12);
  EXPECT_NEAR(measure::CircleRectOverlap(5.0, -1.0, -2.0, 2.0, 1.0), 9.0, 1e-12);
  EXPECT_EQ(measure::CircleRectOverlap(1.0, 1.0, 1.0, 2.0, 2.0), 0.0);
}

TEST(ApertureBackground, FlatRampAndNeighbourHaloAreSubtracted) {
  // An LED with neighbours 24 pixels away, a noise of 3 on every pixel.
  const SDrawn led{32.37, 31.71, 2.4, 2.0e5};
  const SAperturePlan plan = Plan(7.5, 9.5, 14.5);
  // The same LED alone on black without noise, measured without an annulus.
  const SAperturePlan bare = Plan(7.5, 9.5, 9.5);
  const double dTruth = Measure(Draw(64, 64, [](int, int) { return 0.0; }, {led}), bare, led.x, led.y).dY;
  const struct {
    const char* what;
    std::function<double(int, int)> background;
    std::vector<SDrawn> neighbours;
  } cases[] = {
      {"flat", [](int, int) { return 300.0; }, {}},
      {"ramp", [](int x, int y) { return 300.0 + 6.0 * x + 2.5 * y; }, {}},
      // A neighbour's core and the wide halo its light scatters into; the
      // plane takes the halo's slope, not its curvature, so the halo is a
      // broad one.
      {"neighbour's halo",
       [](int, int) { return 300.0; },
       {{led.x + 24.0, led.y, 2.4, 2.0e5}, {led.x + 24.0, led.y, 16.0, 2.0e5}}},
  };
  for (const auto& c : cases) {
    std::vector<SDrawn> drawn = c.neighbours;
    drawn.push_back(led);
    const cv::Mat image = Draw(64, 64, c.background, drawn, 3.0);
    const double dY = Measure(image, plan, led.x, led.y).dY;
    // Without the annulus the same aperture keeps all the extra light.
    const double dRaw = Measure(image, bare, led.x, led.y).dY;
    std::printf("%s: aperture %.1f, without background %.1f, alone %.1f\n", c.what, dY, dRaw, dTruth);
    EXPECT_NEAR(dY, dTruth, 1e-3 * dTruth) << c.what;
    EXPECT_GT(std::fabs(dRaw - dTruth), 5e-3 * dTruth) << c.what;
  }
}

TEST(ApertureCentre, RefinementConvergesOnTheSubPixelCentre) {
  const struct {
    double x, y;  // true centre; the start is the nearest pixel
  } cases[] = {{20.37, 19.71}, {20.5, 20.5}, {19.88, 20.45}, {20.0, 20.0}};
  for (const auto& c : cases) {
    const cv::Mat image = Draw(40, 40, [](int, int) { return 300.0; }, {{c.x, c.y, 2.4, 2.0e5}});
    std::int32_t nSteps = 0;
    const cv::Point2d start(std::round(c.x), std::round(c.y));
    const cv::Point2d got = measure::RefineCentre(image, start, 7.5, kFlat300, &nSteps);
    EXPECT_NEAR(got.x, c.x, 0.01) << c.x << ", " << c.y;
    EXPECT_NEAR(got.y, c.y, 0.01) << c.x << ", " << c.y;
    EXPECT_LT(nSteps, measure::kMaxCentreSteps) << "not converged: " << c.x << ", " << c.y;
  }
  // Nothing above the background keeps the start.
  const cv::Mat flat = Draw(40, 40, [](int, int) { return 300.0; }, {});
  EXPECT_EQ(measure::RefineCentre(flat, {20.0, 20.0}, 7.5, kFlat300), cv::Point2d(20.0, 20.0));
}

// Pixels whose square meets the circle, counted without the overlap area.
int CoveredPixels(double cx, double cy, double r, const std::function<bool(int, int)>& which) {
  int n = 0;
  for (int y = static_cast<int>(cy - r) - 2; y <= static_cast<int>(cy + r) + 2; ++y) {
    for (int x = static_cast<int>(cx - r) - 2; x <= static_cast<int>(cx + r) + 2; ++x) {
      const double dx = std::max(0.0, std::fabs(x - cx) - 0.5);
      const double dy = std::max(0.0, std::fabs(y - cy) - 0.5);
      if (dx * dx + dy * dy < r * r && which(x, y)) ++n;
    }
  }
  return n;
}

TEST(ApertureClipping, CountsSaturatedAndOutsidePixels) {
  const SAperturePlan plan = Plan(7.5, 9.5, 14.0, 300.0);
  auto flat = [](int, int) { return 300.0; };
  // An ordinary LED has none.
  EXPECT_EQ(Measure(Draw(48, 48, flat, {{24.3, 23.8, 2.4, 2.0e5}}), plan, 24.3, 23.8).nClipped, 0);
  // A saturated LED counts its pixels at full scale.
  const cv::Mat bright = Draw(48, 48, flat, {{24.3, 23.8, 2.4, 8.0e6}});
  const int nFull = CoveredPixels(24.3, 23.8, 7.5, [&](int x, int y) {
    return bright.at<cv::Vec3w>(y, x)[0] == 65535;
  });
  ASSERT_GT(nFull, 0);
  EXPECT_EQ(Measure(bright, plan, 24.3, 23.8).nClipped, nFull);
  // An LED at the left edge keeps its detected centre and counts the
  // aperture's pixels beyond the edge; its background comes from the
  // annulus's part inside the image.
  const cv::Mat edge = Draw(48, 48, flat, {{3.2, 23.8, 2.4, 2.0e5}});
  const SLedPointInfo atEdge = Measure(edge, plan, 3.2, 23.8);
  EXPECT_EQ(atEdge.nClipped, CoveredPixels(3.2f, 23.8f, 7.5, [](int x, int) { return x < 0; }));
  EXPECT_TRUE(std::isfinite(atEdge.dY));
  // A centre that is not a number measures nothing and counts the whole
  // aperture as outside.
  const SLedPointInfo lost = Measure(edge, plan, NAN, 23.8);
  EXPECT_EQ(lost.dY, 0.0);
  EXPECT_EQ(lost.nClipped, CoveredPixels(0.0, 0.0, 7.5, [](int, int) { return true; }));
}

TEST(ApertureBackground, WithoutAnAnnulusThePhotoWideBackgroundIsTaken) {
  const SDrawn led{24.3, 23.8, 2.4, 2.0e5};
  const cv::Mat image = Draw(48, 48, [](int, int) { return 300.0; }, {led});
  const double dLocal = Measure(image, Plan(7.5, 9.5, 14.0), led.x, led.y).dY;
  const double dPhoto = Measure(image, Plan(7.5, 9.5, 9.5, 300.0), led.x, led.y).dY;
  EXPECT_NEAR(dPhoto, dLocal, 2e-4 * dLocal);
  measure::SBackgroundPlane plane;
  // Fewer than the minimum of annulus pixels inside the image.
  EXPECT_FALSE(measure::AnnulusBackground(image, {-13.5, 24.0}, 9.5, 14.0, &plane));
  EXPECT_TRUE(measure::AnnulusBackground(image, {24.0, 24.0}, 9.5, 14.0, &plane));
  EXPECT_NEAR(plane.a[0], 300.0, 0.5);
}

}  // namespace

namespace {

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
    // The photo-wide background, from the pixels far from every LED.
    for (const double b : ap.plan.dBackground) EXPECT_NEAR(b, c.p.dBackground, 1.0 + 1e-3 * c.p.dBackground) << c.what;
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
