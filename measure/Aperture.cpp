#include "measure/Aperture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "measure/ApertureCell.h"
#include "measure/ApertureFit.h"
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

// A weight that falls linearly from 1 to 0 across the circle's edge, one
// pixel wide: smooth in the centre's position like the exact overlap, and
// cheap enough for every step of the centroid.
double Taper(double d2, double r) {
  const double dIn = r - 0.5, dOut = r + 0.5;
  if (d2 >= dOut * dOut) return 0.0;
  if (dIn > 0.0 && d2 <= dIn * dIn) return 1.0;
  return std::min(1.0, dOut - std::sqrt(d2));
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

// A luma plane a + bx (x - origin.x) + by (y - origin.y).
struct SLumaPlane {
  cv::Point2d origin;
  double a = 0.0, bx = 0.0, by = 0.0;

  static SLumaPlane Of(const SBackgroundPlane& p) {
    SLumaPlane l;
    l.origin = p.origin;
    for (int k = 0; k < 3; ++k) {
      l.a += kLumaWeights[k] * p.a[k], l.bx += kLumaWeights[k] * p.bx[k], l.by += kLumaWeights[k] * p.by[k];
    }
    return l;
  }
  double At(double x, double y) const { return a + bx * (x - origin.x) + by * (y - origin.y); }
};

// floor and ceil of a value within the int range, without the library call.
int FloorInt(double x) {
  const int i = static_cast<int>(x);
  return i - (x < i ? 1 : 0);
}
int CeilInt(double x) {
  const int i = static_cast<int>(x);
  return i + (x > i ? 1 : 0);
}

// The luma of the pixels in a square around a spot, read once for the
// annulus, the centroid steps and the aperture sum.
class CPatch {
 public:
  // Reads the square of half side dHalf around c; false when it leaves the
  // image.
  bool Fill(const cv::Mat& image, cv::Point2d c, double dHalf) {
    if (!CRgbPixels(image).Holds(c, dHalf)) return false;
    m_pImage = &image;
    m_x0 = FloorInt(c.x - dHalf);
    m_y0 = FloorInt(c.y - dHalf);
    m_nSide = std::max(CeilInt(c.x + dHalf) - m_x0, CeilInt(c.y + dHalf) - m_y0) + 1;
    m_nSide = std::min({m_nSide, image.cols - m_x0, image.rows - m_y0});
    m_v.resize(static_cast<size_t>(m_nSide) * static_cast<size_t>(m_nSide));
    const bool b16 = image.depth() == CV_16U;
    // Only the disc of dHalf is ever visited.
    for (int j = 0; j < m_nSide; ++j) {
      const double dy = m_y0 + j - c.y;
      const double h = std::sqrt(std::max(0.0, dHalf * dHalf - dy * dy));
      const int i0 = std::max(0, FloorInt(c.x - h) - m_x0);
      const int i1 = std::min(m_nSide - 1, CeilInt(c.x + h) - m_x0);
      float* v = m_v.data() + static_cast<size_t>(j) * m_nSide;
      if (b16) {
        const std::uint16_t* p = image.ptr<std::uint16_t>(m_y0 + j) + 3 * (m_x0 + i0);
        for (int i = i0; i <= i1; ++i, p += 3) {
          v[i] = static_cast<float>(kLumaWeights[0] * p[0] + kLumaWeights[1] * p[1] + kLumaWeights[2] * p[2]);
        }
      } else {
        const std::uint8_t* p = image.ptr<std::uint8_t>(m_y0 + j) + 3 * (m_x0 + i0);  // blue, green, red
        for (int i = i0; i <= i1; ++i, p += 3) {
          v[i] = static_cast<float>(kLumaWeights[0] * p[2] + kLumaWeights[1] * p[1] + kLumaWeights[2] * p[0]);
        }
      }
    }
    return true;
  }

  // The annulus pixels (luma only) as AnnulusBackground takes them, and
  // their plane sums.
  void Annulus(cv::Point2d c, double dInner, double dOuter, const std::vector<cv::Point2d>& exclude,
               double dExclude, std::vector<SLumaSample>* pOut, SPlaneSums* pSums) const {
    pOut->clear();
    *pSums = SPlaneSums();
    const double dIn2 = dInner * dInner, dOut2 = dOuter * dOuter, dEx2 = dExclude * dExclude;
    auto take = [&](double dx, double dy, float v) {
      const double d2 = dx * dx + dy * dy;
      if (d2 < dIn2 || d2 >= dOut2) return;
      for (const cv::Point2d& q : exclude) {
        const double ex = c.x + dx - q.x, ey = c.y + dy - q.y;
        if (ex * ex + ey * ey < dEx2) return;
      }
      pOut->push_back({dx, dy, v});
      pSums->Add(pOut->back(), 1);
    };
    // Each row's ring: left of the inner disc, then right of it.
    ForDisc(c, dOuter, take, -1.0, dInner);
    ForDisc(c, dOuter, take, dInner, -1.0);
  }

  // The centroid iteration from start; see RefineCentre.
  cv::Point2d Refine(cv::Point2d start, double r, const SLumaPlane& bg, std::int32_t* pSteps) const {
    cv::Point2d c = start;
    const double dWander = MaxWander(r);
    std::int32_t nSteps = 0;
    while (nSteps < kMaxCentreSteps) {
      ++nSteps;
      double sums[3] = {0.0, 0.0, 0.0};
      CentroidSums(c, r, bg, sums);
      const double sw = sums[0], sx = sums[1], sy = sums[2];
      // A centroid without light, or one pulled away by a neighbour or by
      // noise, keeps the start.
      if (!(sw > 0.0)) return Done(start, nSteps, pSteps);
      const cv::Point2d next(c.x + sx / sw, c.y + sy / sw);
      const double wx = next.x - start.x, wy = next.y - start.y;
      if (!(wx * wx + wy * wy <= dWander * dWander)) return Done(start, nSteps, pSteps);
      const double mx = next.x - c.x, my = next.y - c.y;
      c = next;
      if (mx * mx + my * my < kCentreTolerance * kCentreTolerance) break;
    }
    return Done(c, nSteps, pSteps);
  }

  // The exactly weighted background-subtracted luma over the aperture;
  // *pClipped counts covered pixels with a channel at full scale.
  double Sum(cv::Point2d c, double r, CApertureCell* pCell, const SLumaPlane& bg, std::int32_t* pClipped) {
    double sum = 0.0;
    std::int32_t nClipped = 0;
    const double b0 = bg.At(c.x, c.y);
    // Row by row, the pixels whose square may meet the circle.
    const int j0 = std::max(0, CeilInt(c.y - r - 0.5) - m_y0);
    const int j1 = std::min(m_nSide - 1, FloorInt(c.y + r + 0.5) - m_y0);
    const int i0 = std::max(0, CeilInt(c.x - r - 0.5) - m_x0);
    const int i1 = std::min(m_nSide - 1, FloorInt(c.x + r + 0.5) - m_x0);
    if (i1 < i0) return Done(sum, nClipped, pClipped);
    m_rows.Reset(r, m_x0 + i0 - c.x, i1 - i0 + 1);
    m_w.resize(static_cast<size_t>(i1 - i0 + 1));
    for (int j = j0; j <= j1; ++j) {
      const double dy = m_y0 + j - c.y, byy = bg.by * dy;
      m_rows.Row(dy, m_w.data());
      if (pCell != nullptr) {
        for (int i = i0; i <= i1; ++i) {
          double& w = m_w[static_cast<size_t>(i - i0)];
          w = pCell->Weight(m_x0 + i, m_y0 + j, w);
        }
      }
      const float* v = m_v.data() + static_cast<size_t>(j) * static_cast<size_t>(m_nSide);
      for (int i = i0; i <= i1; ++i) {
        const double wi = m_w[static_cast<size_t>(i - i0)];
        if (wi <= 0.0) continue;
        const double dx = m_x0 + i - c.x;
        sum += wi * (v[i] - (b0 + bg.bx * dx + byy));
        nClipped += Full(m_x0 + i, m_y0 + j) ? 1 : 0;
      }
    }
    return Done(sum, nClipped, pClipped);
  }

  // The half side a patch needs for an aperture of radius r to be refined
  // and summed.
  static double HalfFor(double r) { return r + kPixelHalfDiagonal + MaxWander(r) + 1.0; }

 private:
  // How far the centroid may take the centre from where it started.
  static double MaxWander(double r) { return std::min(0.5 * r, kMaxCentreWander); }
  static cv::Point2d Done(cv::Point2d c, std::int32_t nSteps, std::int32_t* pSteps) {
    if (pSteps != nullptr) *pSteps = nSteps;
    return c;
  }
  static double Done(double sum, std::int32_t nClipped, std::int32_t* pClipped) {
    *pClipped = nClipped;
    return sum;
  }
  bool Full(int x, int y) const {
    if (m_pImage->depth() == CV_16U) {
      const std::uint16_t* p = m_pImage->ptr<std::uint16_t>(y) + 3 * x;
      return p[0] == 65535u || p[1] == 65535u || p[2] == 65535u;
    }
    const std::uint8_t* p = m_pImage->ptr<std::uint8_t>(y) + 3 * x;
    return p[0] == 255u || p[1] == 255u || p[2] == 255u;
  }

  // The sums of one centroid step around c: weight, weight times dx, times
  // dy, the weight tapering across the circle's edge. Row by row the pixels
  // within r + 0.5 of c are taken left to right; those wholly inside the
  // taper's inner edge weigh their luma above the background alone.
  void CentroidSums(cv::Point2d c, double r, const SLumaPlane& bg, double sums[3]) const {
    const double dReach = r + 0.5, dIn = r - 0.5, dIn2 = dIn * dIn;
    const double b0 = bg.At(c.x, c.y);
    double sw = 0.0, sx = 0.0, sy = 0.0;
    const int j0 = std::max(0, CeilInt(c.y - dReach) - m_y0);
    const int j1 = std::min(m_nSide - 1, FloorInt(c.y + dReach) - m_y0);
    for (int j = j0; j <= j1; ++j) {
      const double dy = m_y0 + j - c.y, dy2 = dy * dy, byy = bg.by * dy;
      const double h = std::sqrt(std::max(0.0, dReach * dReach - dy2));
      const int i0 = std::max(0, CeilInt(c.x - h) - m_x0);
      const int i1 = std::min(m_nSide - 1, FloorInt(c.x + h) - m_x0);
      const float* v = m_v.data() + static_cast<size_t>(j) * static_cast<size_t>(m_nSide);
      auto inside = [&](int i) {
        const double dx = m_x0 + i - c.x;
        return dIn > 0.0 && dx * dx + dy2 <= dIn2;
      };
      auto edge = [&](int i) {
        const double dx = m_x0 + i - c.x;
        const double w = Taper(dx * dx + dy2, r) * (v[i] - (b0 + bg.bx * dx + byy));
        sw += w, sx += w * dx, sy += w * dy;
      };
      // The inner run [a, b]: d2 falls and then rises along the row.
      int a = i0;
      while (a <= i1 && !inside(a)) edge(a++);
      int b = i1;
      while (b >= a && !inside(b)) --b;
      for (int i = a; i <= b; ++i) {
        const double dx = m_x0 + i - c.x;
        const double w = v[i] - (b0 + bg.bx * dx + byy);
        sw += w, sx += w * dx, sy += w * dy;
      }
      for (int i = b + 1; i <= i1 && a <= i1; ++i) edge(i);
    }
    sums[0] = sw, sums[1] = sx, sums[2] = sy;
  }

  // visit(dx, dy, luma) for the patch pixels within dReach of c; with
  // dLeftOf (dRightOf) not negative only those left (right) of the disc of
  // that radius, by row.
  template <class Visit>
  void ForDisc(cv::Point2d c, double dReach, Visit&& visit, double dRightOf = -1.0,
               double dLeftOf = -1.0) const {
    const int j0 = std::max(0, CeilInt(c.y - dReach) - m_y0);
    const int j1 = std::min(m_nSide - 1, FloorInt(c.y + dReach) - m_y0);
    for (int j = j0; j <= j1; ++j) {
      const double dy = m_y0 + j - c.y;
      const double h = std::sqrt(std::max(0.0, dReach * dReach - dy * dy));
      double x0 = c.x - h, x1 = c.x + h;
      if (dRightOf >= 0.0 && dRightOf > std::fabs(dy)) x0 = c.x + std::sqrt(dRightOf * dRightOf - dy * dy);
      if (dLeftOf >= 0.0 && dLeftOf > std::fabs(dy)) x1 = c.x - std::sqrt(dLeftOf * dLeftOf - dy * dy);
      if (dLeftOf >= 0.0 && dLeftOf <= std::fabs(dy)) x1 = c.x;  // the whole row, once
      if (dRightOf >= 0.0 && dRightOf <= std::fabs(dy)) x0 = std::nextafter(c.x, x1 + 1.0);
      const int i0 = std::max(0, CeilInt(x0) - m_x0);
      const int i1 = std::min(m_nSide - 1, FloorInt(x1) - m_x0);
      const float* v = m_v.data() + static_cast<size_t>(j) * static_cast<size_t>(m_nSide);
      for (int i = i0; i <= i1; ++i) visit(m_x0 + i - c.x, dy, v[i]);
    }
  }

  const cv::Mat* m_pImage = nullptr;
  int m_x0 = 0, m_y0 = 0, m_nSide = 0;
  std::vector<float> m_v;
  CCircleRows m_rows;
  std::vector<double> m_w;
};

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
  CPatch patch;
  if (pSteps != nullptr) *pSteps = 0;
  // A window cut by the image edge would pull the centroid inwards.
  if (!patch.Fill(image, start, CPatch::HalfFor(dRadius))) return start;
  return patch.Refine(start, dRadius, SLumaPlane::Of(bg), pSteps);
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
  thread_local std::vector<SLumaSample> samples;
  // The cell around the aperture's centre c, when the plan cuts to cells.
  auto cellAt = [&](cv::Point2d c) -> CApertureCell* {
    if (!plan.bCells) return nullptr;
    plan.centres.Near(c0, CApertureCell::SiteReach(plan.dRadius, cv::norm(c - c0)), &near);
    cell.Reset(c0, near, c, plan.dRadius);
    return &cell;
  };
  const double dHalf = std::max(CPatch::HalfFor(plan.dRadius), plan.dOuter + 1.0);
  if (!patch.Fill(image, c0, dHalf)) {
    // Near the edge the detected centre stays, and pixels beyond count.
    double sums[3];
    ApertureSums(px, c0, plan.dRadius, cellAt(c0), SpotBackground(image, plan, c0), sums, &spot.nClipped);
    spot.dY = Luma(sums);
    if (bColour) ColourFromSums(sums, spot);
    return;
  }
  // The background plane holds across the pixel or so the centre may move.
  plan.centres.Near(c0, plan.dOuter + plan.dInner, &near);
  SPlaneSums annulus;
  patch.Annulus(c0, plan.dInner, plan.dOuter, near, plan.dInner, &samples, &annulus);
  double p[4][3];
  SLumaPlane bg;
  bg.origin = c0;
  if (plan.dOuter > plan.dInner && FitAnnulus(samples, annulus, 1, p)) {
    bg.a = p[0][0], bg.bx = p[0][1], bg.by = p[0][2];
  } else {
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
