// The renderer's geometry and spot drawing: how the ideal grid maps into
// the image, and how one spot's light spreads over its pixels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/Render.h"

namespace render {

constexpr double kPi = 3.14159265358979323846;
// Largest image rendered, in pixels (the float canvas takes 12 bytes each).
constexpr long long kMaxPixels = 120LL * 1000 * 1000;
constexpr std::int32_t kMaxGridSide = 4000;
constexpr std::int32_t kMaxImageSide = 65535;
// Spot windows reach this many sigmas beyond the core.
constexpr double kWindowSigmas = 4.0;
// Farthest reach of a nominal spot's window; the perspective may double it.
// A window holds a double per pixel, so this keeps one below 130 MB.
constexpr double kMaxSpotReach = 1000.0;
// Subsamples per pixel side for the flat-core profile.
constexpr int kSubsamples = 4;

double Sigma(const SRenderParams& p);
// The halo's nominal sigma: as given, else 4 x the spot's.
double HaloSigma(const SRenderParams& p);
std::string CodeOf(const SRenderParams& p);

// Ideal grid coordinates (pixels, origin at the grid's centre) to image
// coordinates through the perspective and the rotation.
class CGridView {
 public:
  CGridView(const SRenderParams& p, double cx, double cy)
      : m_p(p),
        m_halfW(p.nCols * p.dPitch / 2.0),
        m_halfH(p.nRows * p.dPitch / 2.0),
        m_cos(std::cos(p.dRotation * kPi / 180.0)),
        m_sin(std::sin(p.dRotation * kPi / 180.0)),
        m_cx(cx),
        m_cy(cy) {}

  // Image point of (u, v); *pScale receives the local magnification.
  cv::Point2d Map(double u, double v, double* pScale) const {
    const double w = 1.0 + m_p.dPerspX * u / m_halfW + m_p.dPerspY * v / m_halfH;
    const double a = u / w, b = v / w;
    if (pScale != nullptr) *pScale = 1.0 / w;
    return {m_cx + a * m_cos + b * m_sin, m_cy - a * m_sin + b * m_cos};
  }
  // The inverse of Map; false where the perspective has no preimage.
  bool Unmap(double x, double y, double* pU, double* pV) const {
    const double dx = x - m_cx, dy = y - m_cy;
    const double a = dx * m_cos - dy * m_sin, b = dx * m_sin + dy * m_cos;
    const double d = 1.0 - m_p.dPerspX * a / m_halfW - m_p.dPerspY * b / m_halfH;
    if (d <= 0.05) return false;
    *pU = a / d;
    *pV = b / d;
    return true;
  }
  double HalfW() const { return m_halfW; }
  double HalfH() const { return m_halfH; }

 private:
  const SRenderParams& m_p;
  double m_halfW, m_halfH, m_cos, m_sin, m_cx, m_cy;
};

// Offsets of a cell's spots from its centre, in pitches.
std::vector<cv::Point2d> SpotOffsets(std::int32_t nMode);

// The float canvas, red, green, blue per pixel.
struct SCanvas {
  std::int32_t w = 0, h = 0;
  std::vector<float> data;
  float* At(std::int32_t x, std::int32_t y) { return data.data() + Offset(x, y); }
  const float* At(std::int32_t x, std::int32_t y) const { return data.data() + Offset(x, y); }
  std::size_t Offset(std::int32_t x, std::int32_t y) const {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
  }
};

// Normalised weights of one spot over its window (sum 1): the window's
// origin, its side and the weights.
struct SSpotWindow {
  std::int32_t x0 = 0, y0 = 0, side = 0;
  std::vector<double> w;  // side x side, rows first
};

SSpotWindow SpotWeights(double cx, double cy, double sigma, double core);

// The share of a spot's flux drawn as a wide Gaussian around its centre.
struct SHalo {
  double dShare = 0.0;
  double dSigma = 0.0;  // as drawn, after the perspective
};

// Adds the spot (and its halo) to the canvas; the flux that landed inside
// the image goes into spot.flux.
void DrawSpot(SCanvas& canvas, SRenderSpot& spot, const double flux[3], double core,
              const SHalo& halo);
// The part of the spot's window (without its halo) inside the image; empty
// when none is.
cv::Rect SpotWindowInImage(const SCanvas& canvas, const SRenderSpot& spot, double core);

}  // namespace render
