#include "measure/Aperture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <xmmintrin.h>

#include "measure/ApertureCell.h"
#include "measure/ApertureFit.h"
#include "measure/AperturePatch.h"
#include "measure/AperturePixels.h"
#include "measure/CircleOverlap.h"
#include "measure/Extraction.h"

namespace measure {

namespace {

// A centre that is not a number is taken as one this far outside the image.
constexpr double kNowhere = -1.0e9;

// Calls visit(x, y, dx, dy) for every pixel position, in the image or not,
// whose centre lies within dReach of the centre, row by row.
template <class Visit>
void ForDisc(cv::Point2d c, double dReach, Visit&& visit) {
  const long long y0 = static_cast<long long>(std::ceil(c.y - dReach));
  const long long y1 = static_cast<long long>(std::floor(c.y + dReach));
  for (long long y = y0; y <= y1; ++y) {
    const double dy = static_cast<double>(y) - c.y;
    const double h = std::sqrt(std::max(0.0, dReach * dReach - dy * dy));
    const long long x0 = static_cast<long long>(std::ceil(c.x - h));
    const long long x1 = static_cast<long long>(std::floor(c.x + h));
    for (long long x = x0; x <= x1; ++x) visit(x, y, static_cast<double>(x) - c.x, dy);
  }
}

// The area of the pixel at (x, y), centred dx, dy from the circle's centre,
// inside the aperture: the circle, cut to the spot's cell when there is
// one.
double ApertureWeight(double r, CApertureCell* pCell, long long x, long long y, double dx, double dy) {
  const double w = PixelOverlap(dx, dy, r);
  return pCell != nullptr ? pCell->Weight(static_cast<double>(x), static_cast<double>(y), w) : w;
}

// Background-subtracted sums of red, green and blue over the aperture;
// *pClipped counts covered pixels at full scale or outside the image.
void ApertureSums(const CRgbPixels& px, cv::Point2d c, double r, CApertureCell* pCell,
                  const SBackgroundPlane& bg, double sums[3], std::int32_t* pClipped) {
  sums[0] = sums[1] = sums[2] = 0.0;
  std::int32_t nClipped = 0;
  const double dReach = r + kPixelHalfDiagonal;
  px.ForDisc(c, dReach, [&](int x, int y, double dx, double dy, const double* rgb, bool bFull) {
    const double w = ApertureWeight(r, pCell, x, y, dx, dy);
    if (w <= 0.0) return;
    if (bFull) ++nClipped;
    for (int k = 0; k < 3; ++k) sums[k] += w * (rgb[k] - bg.At(k, x, y));
  });
  if (!px.Holds(c, dReach)) {
    ForDisc(c, dReach, [&](long long x, long long y, double dx, double dy) {
      if (!px.Inside(x, y) && ApertureWeight(r, pCell, x, y, dx, dy) > 0.0) ++nClipped;
    });
  }
  *pClipped = nClipped;
}

// X, Z for the luma dY from the chromaticity of the aperture sums; the
// transfer curve is a power, so the sums' scale does not change it. Sums
// without light leave X = Z = 0.
void ColourFromSums(const double sums[3], SLedPointInfo& spot) {
  const double top = std::max({sums[0], sums[1], sums[2]});
  if (!(top > 0.0)) return;
  float rgb[3], xyz[3];
  for (int k = 0; k < 3; ++k) rgb[k] = static_cast<float>(std::max(sums[k], 0.0) / top);
  AdobeRgbToXyz(rgb, xyz);
  if (!(xyz[1] > 0.0f)) return;
  const double f = spot.dY / xyz[1];
  spot.dX = xyz[0] * f;
  spot.dZ = xyz[2] * f;
}

}  // namespace

SBackgroundPlane SpotBackground(const cv::Mat& image, const SAperturePlan& plan, cv::Point2d c) {
  SBackgroundPlane bg;
  std::vector<cv::Point2d> near;
  plan.centres.Near(c, plan.dOuter + plan.dInner, &near);
  if (plan.dOuter > plan.dInner &&
      AnnulusBackground(image, c, plan.dInner, plan.dOuter, &bg, near, plan.dInner)) {
    return bg;
  }
  return SBackgroundPlane::Flat(plan.dBackground);
}

bool AnnulusBackground(const cv::Mat& image, cv::Point2d centre, double dInner, double dOuter,
                       SBackgroundPlane* pPlane, const std::vector<cv::Point2d>& exclude,
                       double dExclude) {
  const CRgbPixels px(image);
  std::vector<SSample> samples;
  SPlaneSums all;
  const double dIn2 = dInner * dInner, dOut2 = dOuter * dOuter, dEx2 = dExclude * dExclude;
  samples.reserve(static_cast<size_t>(4.0 * dOuter * dOuter));
  px.ForDisc(centre, dOuter, [&](int x, int y, double dx, double dy, const double* rgb, bool) {
    const double d2 = dx * dx + dy * dy;
    if (d2 < dIn2 || d2 >= dOut2) return;
    for (const cv::Point2d& q : exclude) {
      const double ex = x - q.x, ey = y - q.y;
      if (ex * ex + ey * ey < dEx2) return;
    }
    samples.push_back({dx, dy, {Luma(rgb), rgb[0], rgb[1], rgb[2]}});
    all.Add(samples.back(), 4);
  });
  double p[4][3];
  if (!FitAnnulus(samples, all, 4, p)) return false;
  pPlane->origin = centre;
  for (int k = 0; k < 3; ++k) {
    pPlane->a[k] = p[k + 1][0], pPlane->bx[k] = p[k + 1][1], pPlane->by[k] = p[k + 1][2];
  }
  return true;
}

cv::Point2d RefineCentre(const cv::Mat& image, cv::Point2d start, double dRadius,
                         const SBackgroundPlane& bg, std::int32_t* pSteps) {
  thread_local CPatch patch;  // kept from call to call
  if (pSteps != nullptr) *pSteps = 0;
  // A window cut by the image edge would pull the centroid inwards.
  if (!patch.Fill(image, start, CPatch::ReachFor(dRadius))) return start;
  return patch.Refine(start, dRadius, SLumaPlane::Of(bg), pSteps);
}

void PrefetchAperture(const cv::Mat& image, const SAperturePlan& plan, cv::Point2d c) noexcept {
  const double dReach = std::max(CPatch::ReachFor(plan.dRadius), plan.dOuter);
  if (image.empty() || !(std::fabs(c.x) < 1e9 && std::fabs(c.y) < 1e9)) return;
  const size_t nPixel = image.elemSize();
  constexpr size_t kLine = 64;
  const int y0 = std::max(0, static_cast<int>(std::ceil(c.y - dReach)));
  const int y1 = std::min(image.rows - 1, static_cast<int>(std::floor(c.y + dReach)));
  for (int y = y0; y <= y1; ++y) {
    const double dy = y - c.y, h = std::sqrt(std::max(0.0, dReach * dReach - dy * dy));
    const int x0 = std::max(0, static_cast<int>(std::ceil(c.x - h)));
    const int x1 = std::min(image.cols - 1, static_cast<int>(std::floor(c.x + h)));
    if (x1 < x0) continue;
    const std::uintptr_t row = reinterpret_cast<std::uintptr_t>(image.ptr(y));
    // Line by line from the one that holds the first pixel to the one that
    // holds the last pixel's last byte.
    const std::uintptr_t a = (row + x0 * nPixel) & ~(kLine - 1), b = row + (x1 + 1) * nPixel - 1;
    for (std::uintptr_t p = a; p <= b; p += kLine) _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
  }
}

void MeasureByAperture(const cv::Mat& image, const SAperturePlan& plan, SLedPointInfo& spot,
                       bool bColour) {
  spot.dX = spot.dY = spot.dZ = 0.0;
  const bool bFinite = std::isfinite(spot.ptCenter.x) && std::isfinite(spot.ptCenter.y);
  const cv::Point2d c0 = bFinite ? cv::Point2d(spot.ptCenter.x, spot.ptCenter.y)
                                 : cv::Point2d(kNowhere, kNowhere);
  const CRgbPixels px(image);
  // Buffers kept from spot to spot: every spot would otherwise allocate and
  // free them anew.
  thread_local CPatch patch;
  thread_local CApertureCell cell;
  thread_local std::vector<cv::Point2d> near;
  // The cell around the aperture's centre c, when the plan cuts to cells.
  auto cellAt = [&](cv::Point2d c) -> CApertureCell* {
    if (!plan.bCells) return nullptr;
    plan.centres.Near(c0, CApertureCell::SiteReach(plan.dRadius, cv::norm(c - c0)), &near);
    cell.Reset(c0, near, c, plan.dRadius);
    return &cell;
  };
  if (!patch.Fill(image, c0, std::max(CPatch::ReachFor(plan.dRadius), plan.dOuter))) {
    // Near the edge the detected centre stays, and pixels beyond count.
    double sums[3];
    ApertureSums(px, c0, plan.dRadius, cellAt(c0), SpotBackground(image, plan, c0), sums, &spot.nClipped);
    spot.dY = Luma(sums);
    if (bColour) ColourFromSums(sums, spot);
    return;
  }
  // The background plane holds across the pixel or so the centre may move.
  plan.centres.Near(c0, plan.dOuter + plan.dInner, &near);
  SLumaPlane bg;
  if (!(plan.dOuter > plan.dInner) || !patch.AnnulusPlane(c0, plan.dInner, plan.dOuter, near, plan.dInner, &bg)) {
    bg = SLumaPlane();
    bg.origin = c0;
    bg.a = Luma(plan.dBackground);
  }
  const cv::Point2d c = patch.Refine(c0, plan.CentreRadius(), bg, nullptr);
  CApertureCell* pCell = cellAt(c);
  spot.dY = patch.Sum(c, plan.dRadius, pCell, bg, &spot.nClipped);
  if (!bColour) return;
  // The colour from the channels' own background planes and sums.
  double sums[3];
  std::int32_t nClipped = 0;
  ApertureSums(px, c, plan.dRadius, pCell, SpotBackground(image, plan, c0), sums, &nClipped);
  ColourFromSums(sums, spot);
}

}  // namespace measure
