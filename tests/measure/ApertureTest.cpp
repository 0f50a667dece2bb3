// Aperture photometry: the exact pixel weights, the luma, the background,
// the centre and the clipped count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "camera/Camera.h"
#include "measure/Aperture.h"
#include "measure/MeasureFixture.h"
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
    // The rows the aperture sums: squares wholly inside and outside told
    // apart, the others' areas in a run, the same as pixel by pixel.
    measure::CCircleRows rows;
    rows.Reset(c.r, -n - c.cx, 2 * n + 1);
    std::vector<double> w(static_cast<size_t>(2 * n + 1));
    for (int y = -n; y <= n; ++y) {
      rows.Row(y - c.cy);
      rows.Areas(0, 2 * n + 1, w.data());
      for (int x = -n; x <= n; ++x) {
        const double a = measure::PixelOverlap(x - c.cx, y - c.cy, c.r);
        sum += a;
        const int k = x + n;
        EXPECT_NEAR(w[static_cast<size_t>(k)], a, 1e-12) << x << ", " << y << " r " << c.r;
        if (rows.Inside(k)) {
          EXPECT_NEAR(a, 1.0, 1e-12) << x << ", " << y << " r " << c.r;
        }
        if (rows.Outside(k)) {
          EXPECT_EQ(a, 0.0) << x << ", " << y << " r " << c.r;
        }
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

// The light of a grey image in one channel only (red 0, green 1, blue 2),
// as 16-bit red, green, blue or as 8-bit blue, green, red.
cv::Mat OneChannel(const cv::Mat& grey, int k, bool b8) {
  cv::Mat out(grey.size(), b8 ? CV_8UC3 : CV_16UC3, cv::Scalar::all(0));
  for (int y = 0; y < grey.rows; ++y) {
    for (int x = 0; x < grey.cols; ++x) {
      const std::uint16_t v = grey.at<cv::Vec3w>(y, x)[0];
      if (b8) {
        out.at<cv::Vec3b>(y, x)[2 - k] = static_cast<std::uint8_t>(v / 256);
      } else {
        out.at<cv::Vec3w>(y, x)[k] = v;
      }
    }
  }
  return out;
}

TEST(ApertureLuma, WeighsTheChannelsAsTheDefaultMethod) {
  // Rows of a patch run in blocks of eight pixels and a rest; the spot's
  // centre sits off the pixel grid.
  const SDrawn led{31.37, 30.81, 2.4, 6.0e5};
  const cv::Mat grey = Draw(64, 64, [](int, int) { return 0.0; }, {led});
  const SAperturePlan bare = Plan(7.5, 9.5, 9.5);
  for (const bool b8 : {false, true}) {
    double y[3];
    for (int k = 0; k < 3; ++k) y[k] = Measure(OneChannel(grey, k, b8), bare, led.x, led.y).dY;
    ASSERT_GT(y[1], 0.0);
    EXPECT_NEAR(y[0] / y[1], kLuma[0] / kLuma[1], 1e-6) << (b8 ? "8-bit" : "16-bit");
    EXPECT_NEAR(y[2] / y[1], kLuma[2] / kLuma[1], 1e-6) << (b8 ? "8-bit" : "16-bit");
  }
}

TEST(ApertureBackground, FlatRampNeighbourHaloAndHotPixelsAreSubtracted) {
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
      // Four hot pixels in the annulus: clipped, they leave the plane flat.
      {"hot pixels",
       [](int x, int y) {
         const bool bHot = (x == 44 && y == 32) || (x == 20 && y == 35) || (x == 34 && y == 18) || (x == 27 && y == 42);
         return bHot ? 30000.0 : 300.0;
       },
       {}},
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
    const cv::Point2d start(std::round(c.x), std::round(c.y));
    // A window of three sigmas, and one of two, which cuts the spot's
    // flanks: the centroid's own step would then recover only part of the
    // offset each time; Newton's steps converge as fast.
    for (const double dRadius : {7.5, 4.8}) {
      std::int32_t nSteps = 0;
      const cv::Point2d got = measure::RefineCentre(image, start, dRadius, kFlat300, &nSteps);
      EXPECT_NEAR(got.x, c.x, 0.01) << c.x << ", " << c.y << " within " << dRadius;
      EXPECT_NEAR(got.y, c.y, 0.01) << c.x << ", " << c.y << " within " << dRadius;
      EXPECT_LE(nSteps, 3) << "slow: " << c.x << ", " << c.y << " within " << dRadius;
    }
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
