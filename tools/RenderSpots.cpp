/*
 * Spreads each spot's light over pixels and adds it to the canvas. SpotWeights builds a square
 * window of weights that sum to 1, DrawSpot scales it by the flux, with a second window for a
 * halo, and AddWindow clips it to the image and tallies what landed. Light accumulates, so spots
 * may overlap. SpotWindowInImage finds the same window again without the weights, so its size and
 * rounding must stay in step with SpotWeights.
 */
#include "tools/RenderSpots.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace render {

double Sigma(const SRenderParams& p) { return p.dSigma > 0.0 ? p.dSigma : p.dPitch / 10.0; }

// Builds on the resolved spot sigma: a pitch of 24 with both sigmas at 0 gives 2.4 for the spot
// and 9.6 for the halo.
double HaloSigma(const SRenderParams& p) {
  return p.dHaloSigma > 0.0 ? p.dHaloSigma : 4.0 * Sigma(p);
}

std::string CodeOf(const SRenderParams& p) {
  if (!p.strCode.empty()) return p.strCode;
  // A white tile is named like a red one: the single-colour analysis then
  // looks at the red plane.
  return p.cColour == 'G' ? "G" : p.cColour == 'B' ? "B" : "R";
}

// Offsets are in cells from the cell's centre with y downwards, so at a pitch of 24 a quarter is 6
// pixels. Modes other than 1 and 2 get the single centre spot.
std::vector<cv::Point2d> SpotOffsets(std::int32_t nMode) {
  if (nMode == 1) return {{-0.25, -0.25}, {0.25, 0.25}};
  if (nMode == 2) return {{0.25, -0.25}, {-0.25, 0.25}};
  return {{0.0, 0.0}};
}

namespace {

// The share of a standard normal below t, 0.5 at t = 0. Using erfc keeps precision in the far
// lower tail.
double Phi(double t) { return 0.5 * std::erfc(-t / std::sqrt(2.0)); }

}  // namespace

SSpotWindow SpotWeights(double cx, double cy, double sigma, double core) {
  SSpotWindow win;
  // The extra pixel covers the centre's offset of up to half a pixel from the one the window is
  // built around.
  const std::int32_t half = static_cast<std::int32_t>(std::ceil(kWindowSigmas * sigma + core)) + 1;
  // Floor, unlike a plain cast, also rounds negative centres to the nearest pixel: -0.7 goes to
  // -1.
  win.x0 = static_cast<std::int32_t>(std::floor(cx + 0.5)) - half;
  win.y0 = static_cast<std::int32_t>(std::floor(cy + 0.5)) - half;
  win.side = 2 * half + 1;
  const std::size_t n = static_cast<std::size_t>(win.side);
  win.w.assign(n * n, 0.0);
  if (core <= 0.0) {
    // A Gaussian integrated over each pixel is separable.
    std::vector<double> wx(n), wy(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double x = win.x0 + static_cast<double>(i) - cx;
      const double y = win.y0 + static_cast<double>(i) - cy;
      // Pixel centres are whole numbers, so a pixel spans half a unit either side. With sigma 1
      // and a spot exactly on the pixel, the share is about 0.383 per axis.
      wx[i] = Phi((x + 0.5) / sigma) - Phi((x - 0.5) / sigma);
      wy[i] = Phi((y + 0.5) / sigma) - Phi((y - 0.5) / sigma);
    }
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i) win.w[j * n + i] = wx[i] * wy[j];
  } else {
    const double inv = 1.0 / (2.0 * sigma * sigma);
    // 1 inside the core, then a Gaussian fall with the distance beyond its edge: one sigma outside
    // it is exp(-0.5), about 0.61.
    auto profile = [&](double dx, double dy) {
      const double d = std::sqrt(dx * dx + dy * dy);
      return d <= core ? 1.0 : std::exp(-(d - core) * (d - core) * inv);
    };
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < n; ++i) {
        const double dx = win.x0 + static_cast<double>(i) - cx;
        const double dy = win.y0 + static_cast<double>(j) - cy;
        // Only pixels the core's edge crosses need subsamples; elsewhere the
        // profile is flat or smooth across the pixel.
        if (std::fabs(std::sqrt(dx * dx + dy * dy) - core) > 1.0) {
          win.w[j * n + i] = profile(dx, dy);
          continue;
        }
        double sum = 0.0;
        for (int sy = 0; sy < kSubsamples; ++sy)
          for (int sx = 0; sx < kSubsamples; ++sx)
            sum +=
                profile(dx + (sx + 0.5) / kSubsamples - 0.5, dy + (sy + 0.5) / kSubsamples - 0.5);
        win.w[j * n + i] = sum / (kSubsamples * kSubsamples);
      }
    }
  }
  // Makes up for the cut tails and the unscaled disc profile. It runs over the whole window,
  // before any clipping, so a spot at the image's border loses the light that falls outside.
  const double total = std::accumulate(win.w.begin(), win.w.end(), 0.0);
  for (double& v : win.w) v /= total;
  return win;
}

namespace {

// Adds flux times the window's weights to the canvas and what landed inside
// the image to drawn.
void AddWindow(SCanvas& canvas, const SSpotWindow& win, const double flux[3], double drawn[3]) {
  const std::size_t n = static_cast<std::size_t>(win.side);
  for (std::size_t j = 0; j < n; ++j) {
    const std::int32_t y = win.y0 + static_cast<std::int32_t>(j);
    if (y < 0 || y >= canvas.h) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t x = win.x0 + static_cast<std::int32_t>(i);
      if (x < 0 || x >= canvas.w) continue;
      float* px = canvas.At(x, y);
      for (int c = 0; c < 3; ++c) {
        // Rounded to float first, so the tally adds the very amounts given to the canvas.
        const float add = static_cast<float>(flux[c] * win.w[j * n + i]);
        px[c] += add;
        drawn[c] += add;
      }
    }
  }
}

}  // namespace

void DrawSpot(SCanvas& canvas, SRenderSpot& spot, const double flux[3], double core,
              const SHalo& halo) {
  double drawn[3] = {0.0, 0.0, 0.0};
  if (halo.dShare > 0.0) {
    double inner[3], outer[3];
    for (int c = 0; c < 3; ++c) {
      outer[c] = flux[c] * halo.dShare;
      // Taken as the remainder, so that splitting neither adds nor loses light: 1000 at a share of
      // 0.2 gives 200 and 800.
      inner[c] = flux[c] - outer[c];
    }
    AddWindow(canvas, SpotWeights(spot.x, spot.y, spot.sigma, core), inner, drawn);
    AddWindow(canvas, SpotWeights(spot.x, spot.y, halo.dSigma, 0.0), outer, drawn);
  } else {
    AddWindow(canvas, SpotWeights(spot.x, spot.y, spot.sigma, core), flux, drawn);
  }
  // The spot records what landed in the image, which is less than the flux asked for when its
  // window is clipped.
  for (int c = 0; c < 3; ++c) spot.flux[c] = drawn[c];
}

// Covers the core and its flanks but not the halo; the result is empty when the window misses the
// image.
cv::Rect SpotWindowInImage(const SCanvas& canvas, const SRenderSpot& spot, double core) {
  const std::int32_t half =
      static_cast<std::int32_t>(std::ceil(kWindowSigmas * spot.sigma + core)) + 1;
  const std::int32_t cx = static_cast<std::int32_t>(std::floor(spot.x + 0.5));
  const std::int32_t cy = static_cast<std::int32_t>(std::floor(spot.y + 0.5));
  const cv::Rect window(cx - half, cy - half, 2 * half + 1, 2 * half + 1);
  return window & cv::Rect(0, 0, canvas.w, canvas.h);
}

}  // namespace render
