#include "measure/Aperture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "measure/Extraction.h"

namespace measure {

namespace {

// Half the diagonal of a pixel: a pixel whose centre is this much inside
// the circle lies wholly inside it.
constexpr double kHalfDiagonal = 0.70710678118654757;
// The aperture may reach this share of the spot spacing.
constexpr double kMaxRadiusShare = 0.45;
// Largest aperture radius, to bound the work per spot.
constexpr double kMaxRadius = 200.0;
// Width of the growth curve's radial bins, pixels.
constexpr double kGrowthBin = 0.25;
// Scale from the median absolute deviation to a normal sigma, and the clip.
constexpr double kMadToSigma = 1.4826;
constexpr double kClipSigmas = 3.0;
// A centre that is not a number is taken as one this far outside the image.
constexpr double kNowhere = -1.0e9;

double Luma(const double rgb[3]) {
  return kLumaWeights[0] * rgb[0] + kLumaWeights[1] * rgb[1] + kLumaWeights[2] * rgb[2];
}

// Red, green, blue of a 3-channel image of either depth; positions outside
// the image (or any image of another shape) are not readable.
class CPixels {
 public:
  explicit CPixels(const cv::Mat& image)
      : m_image(image),
        m_b16(image.depth() == CV_16U),
        m_bUsable(!image.empty() && image.channels() == 3 &&
                  (image.depth() == CV_16U || image.depth() == CV_8U)),
        m_dFull(m_b16 ? 65535.0 : 255.0) {}

  bool Inside(long long x, long long y) const {
    return m_bUsable && x >= 0 && y >= 0 && x < m_image.cols && y < m_image.rows;
  }
  // rgb of pixel (x, y), which must be inside; true when a channel is at
  // full scale.
  bool Read(long long x, long long y, double rgb[3]) const {
    const int r = static_cast<int>(y), c = static_cast<int>(x);
    if (m_b16) {
      const std::uint16_t* p = m_image.ptr<std::uint16_t>(r) + 3 * c;
      rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
    } else {
      const std::uint8_t* p = m_image.ptr<std::uint8_t>(r) + 3 * c;  // blue, green, red
      rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
    }
    return rgb[0] >= m_dFull || rgb[1] >= m_dFull || rgb[2] >= m_dFull;
  }

 private:
  const cv::Mat& m_image;
  bool m_b16;
  bool m_bUsable;
  double m_dFull;
};

// Calls visit(x, y, dx, dy) for every pixel whose centre lies within reach
// of the centre along both axes.
template <class Visit>
void ForBox(cv::Point2d c, double dReach, Visit&& visit) {
  const long long x0 = static_cast<long long>(std::ceil(c.x - dReach));
  const long long x1 = static_cast<long long>(std::floor(c.x + dReach));
  const long long y0 = static_cast<long long>(std::ceil(c.y - dReach));
  const long long y1 = static_cast<long long>(std::floor(c.y + dReach));
  for (long long y = y0; y <= y1; ++y) {
    for (long long x = x0; x <= x1; ++x) {
      visit(x, y, static_cast<double>(x) - c.x, static_cast<double>(y) - c.y);
    }
  }
}

// The integral of sqrt(r^2 - x^2) from 0 to x, |x| <= r.
double ArcPrimitive(double r, double x) {
  const double t = std::clamp(x / r, -1.0, 1.0);
  return 0.5 * (x * std::sqrt(std::max(0.0, r * r - x * x)) + r * r * std::asin(t));
}

double Median(std::vector<double>& v) {
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

struct SSample {
  double dx, dy, luma;
  double rgb[3];
};

// Least-squares plane v = p0 + p1 dx + p2 dy through the samples idx (not
// empty); a degenerate spread of positions gives their mean, level.
template <class Value>
void FitPlane(const std::vector<SSample>& s, const std::vector<size_t>& idx, Value value,
              double p[3]) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, sv = 0, svx = 0, svy = 0;
  for (size_t i : idx) {
    const SSample& q = s[i];
    const double v = value(q);
    n += 1, sx += q.dx, sy += q.dy, sxx += q.dx * q.dx, sxy += q.dx * q.dy, syy += q.dy * q.dy;
    sv += v, svx += v * q.dx, svy += v * q.dy;
  }
  const cv::Matx33d m(n, sx, sy, sx, sxx, sxy, sy, sxy, syy);
  const double det = cv::determinant(m);
  if (!(std::fabs(det) > 1e-9 * n * n * n)) {
    p[0] = sv / n, p[1] = p[2] = 0.0;
    return;
  }
  const cv::Vec3d sol = m.solve(cv::Vec3d(sv, svx, svy), cv::DECOMP_LU);
  p[0] = sol[0], p[1] = sol[1], p[2] = sol[2];
}

// The samples within kClipSigmas of the luma plane through the kept ones,
// sigma the spread of the kept ones' residuals (by their median deviation
// when bRobust); the kept ones again when none would stay.
std::vector<size_t> ClipToPlane(const std::vector<SSample>& s, const std::vector<size_t>& kept,
                                bool bRobust) {
  double p[3];
  FitPlane(s, kept, [](const SSample& q) { return q.luma; }, p);
  auto residual = [&](const SSample& q) { return q.luma - (p[0] + p[1] * q.dx + p[2] * q.dy); };
  std::vector<double> r(kept.size());
  for (size_t j = 0; j < kept.size(); ++j) r[j] = residual(s[kept[j]]);
  double dCentre = 0.0, dSigma = 0.0;
  if (bRobust) {
    dCentre = Median(r);
    for (double& v : r) v = std::fabs(v - dCentre);
    dSigma = kMadToSigma * Median(r);
  } else {
    double sum2 = 0.0;
    for (double v : r) sum2 += v * v;
    dSigma = std::sqrt(sum2 / static_cast<double>(r.size()));
  }
  std::vector<size_t> next;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(residual(s[i]) - dCentre) <= kClipSigmas * dSigma) next.push_back(i);
  }
  return next.empty() ? kept : next;
}

// Background-subtracted sums of red, green and blue over the aperture;
// *pClipped counts covered pixels at full scale or outside the image.
void ApertureSums(const CPixels& px, cv::Point2d c, double r, const SBackgroundPlane& bg,
                  double sums[3], std::int32_t* pClipped) {
  sums[0] = sums[1] = sums[2] = 0.0;
  std::int32_t nClipped = 0;
  ForBox(c, r + 0.5, [&](long long x, long long y, double dx, double dy) {
    const double w = PixelOverlap(dx, dy, r);
    if (w <= 0.0) return;
    if (!px.Inside(x, y)) {
      ++nClipped;
      return;
    }
    double rgb[3];
    if (px.Read(x, y, rgb)) ++nClipped;
    for (int k = 0; k < 3; ++k) sums[k] += w * (rgb[k] - bg.At(k, x, y));
  });
  *pClipped = nClipped;
}

// The background of the annulus around c, else the photo-wide one.
SBackgroundPlane LocalBackground(const cv::Mat& image, const SAperturePlan& plan, cv::Point2d c) {
  SBackgroundPlane bg;
  if (plan.dOuter > plan.dInner && AnnulusBackground(image, c, plan.dInner, plan.dOuter, &bg)) return bg;
  return SBackgroundPlane::Flat(plan.dBackground);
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

struct SCellSpot {
  const SLedPointInfo* p;
  std::int32_t c, r;
};

std::vector<SCellSpot> SpotsInCells(const CProcessState& s) {
  std::vector<SCellSpot> v;
  if (s.m_nCols <= 0) return v;
  for (const CellArray* cells : {&s.m_arrCells, &s.m_arrLowerCells}) {
    for (size_t i = 0; i < cells->size(); ++i) {
      const SLedPointInfo* p = (*cells)[i];
      if (p == nullptr || !std::isfinite(p->ptCenter.x) || !std::isfinite(p->ptCenter.y)) continue;
      v.push_back({p, static_cast<std::int32_t>(i % static_cast<size_t>(s.m_nCols)),
                   static_cast<std::int32_t>(i / static_cast<size_t>(s.m_nCols))});
    }
  }
  return v;
}

// The median distance from a spot to the nearest other spot of its own or
// an adjacent cell; 0 when no spot has a neighbour.
double SpotSpacing(const CProcessState& s, const std::vector<SCellSpot>& spots) {
  std::vector<double> nearest;
  nearest.reserve(spots.size());
  for (const SCellSpot& a : spots) {
    double best = std::numeric_limits<double>::infinity();
    for (std::int32_t dr = -1; dr <= 1; ++dr) {
      for (std::int32_t dc = -1; dc <= 1; ++dc) {
        const std::int32_t c = a.c + dc, r = a.r + dr;
        if (c < 0 || c >= s.m_nCols || r < 0 || r >= s.m_nRows) continue;
        const size_t k = static_cast<size_t>(c) + static_cast<size_t>(r) * static_cast<size_t>(s.m_nCols);
        for (const CellArray* cells : {&s.m_arrCells, &s.m_arrLowerCells}) {
          const SLedPointInfo* b = k < cells->size() ? (*cells)[k] : nullptr;
          if (b == nullptr || b == a.p) continue;
          const double d = std::hypot(static_cast<double>(b->ptCenter.x) - a.p->ptCenter.x,
                                      static_cast<double>(b->ptCenter.y) - a.p->ptCenter.y);
          if (d > 0.0) best = std::min(best, d);
        }
      }
    }
    if (std::isfinite(best)) nearest.push_back(best);
  }
  return nearest.empty() ? 0.0 : Median(nearest);
}

// Share of the light within each bin edge (k + 1) * kGrowthBin of one spot,
// relative to the light within dReach; empty when that light is not
// positive.
std::vector<double> GrowthCurve(const CPixels& px, cv::Point2d c, double dReach,
                                const SBackgroundPlane& bg) {
  const size_t nBins = static_cast<size_t>(std::ceil(dReach / kGrowthBin));
  std::vector<double> cum(nBins, 0.0);
  ForBox(c, dReach, [&](long long x, long long y, double dx, double dy) {
    const double d = std::hypot(dx, dy);
    if (d >= dReach || !px.Inside(x, y)) return;
    double rgb[3];
    px.Read(x, y, rgb);
    cum[std::min(nBins - 1, static_cast<size_t>(d / kGrowthBin))] += Luma(rgb) - bg.LumaAt(x, y);
  });
  for (size_t k = 1; k < nBins; ++k) cum[k] += cum[k - 1];
  if (nBins == 0 || !(cum.back() > 0.0)) return {};
  for (double& v : cum) v /= cum.back();
  return cum;
}

// The radius where the median growth curve of the sampled spots reaches
// kEnclosedShare; dReach when none does.
double EnclosingRadius(const cv::Mat& image, const std::vector<SCellSpot>& spots,
                       const SAperturePlan& reachPlan, double dReach) {
  const CPixels px(image);
  const size_t nStep = std::max<size_t>(1, spots.size() / kGrowthSamples);
  std::vector<std::vector<double>> curves;
  for (size_t i = 0; i < spots.size(); i += nStep) {
    const cv::Point2d c0(spots[i].p->ptCenter.x, spots[i].p->ptCenter.y);
    const SBackgroundPlane bg = LocalBackground(image, reachPlan, c0);
    const cv::Point2d c = RefineCentre(image, c0, dReach, bg);
    std::vector<double> curve = GrowthCurve(px, c, dReach, bg);
    if (!curve.empty()) curves.push_back(std::move(curve));
  }
  if (curves.empty()) return dReach;
  std::vector<double> share(curves.size());
  for (size_t k = 0; k < curves[0].size(); ++k) {
    for (size_t j = 0; j < curves.size(); ++j) share[j] = curves[j][k];
    if (Median(share) >= kEnclosedShare) return std::min(dReach, (k + 1) * kGrowthBin);
  }
  return dReach;
}

}  // namespace

double CircleRectOverlap(double r, double x0, double y0, double x1, double y1) {
  if (!(r > 0.0) || !(y0 < y1)) return 0.0;
  const double a = std::max(x0, -r), b = std::min(x1, r);
  if (!(a < b)) return 0.0;
  // Between these cuts the upper and lower bounds of the covered strip are
  // each either a rectangle side or the circle.
  double cuts[6] = {a, b};
  int n = 2;
  for (const double y : {y0, y1}) {
    if (!(std::fabs(y) < r)) continue;
    const double x = std::sqrt(r * r - y * y);
    if (-x > a && -x < b) cuts[n++] = -x;
    if (x > a && x < b) cuts[n++] = x;
  }
  // At most six cuts: an insertion sort.
  for (int i = 1; i < n; ++i) {
    for (int j = i; j > 0 && cuts[j] < cuts[j - 1]; --j) std::swap(cuts[j], cuts[j - 1]);
  }
  double area = 0.0;
  for (int i = 0; i + 1 < n; ++i) {
    const double u = cuts[i], v = cuts[i + 1];
    if (!(v > u)) continue;
    const double m = 0.5 * (u + v), s = std::sqrt(std::max(0.0, r * r - m * m));
    const bool bTopArc = s < y1, bBottomArc = -s > y0;
    if ((bTopArc ? s : y1) <= (bBottomArc ? -s : y0)) continue;
    const double arc = ArcPrimitive(r, v) - ArcPrimitive(r, u);
    area += (bTopArc ? arc : y1 * (v - u)) + (bBottomArc ? arc : -y0 * (v - u));
  }
  return area;
}

double PixelOverlap(double dx, double dy, double r) {
  const double d = std::hypot(dx, dy);
  if (d + kHalfDiagonal <= r) return 1.0;
  if (d - kHalfDiagonal >= r) return 0.0;
  return CircleRectOverlap(r, dx - 0.5, dy - 0.5, dx + 0.5, dy + 0.5);
}

bool AnnulusBackground(const cv::Mat& image, cv::Point2d centre, double dInner, double dOuter,
                       SBackgroundPlane* pPlane) {
  const CPixels px(image);
  std::vector<SSample> samples;
  ForBox(centre, dOuter, [&](long long x, long long y, double dx, double dy) {
    const double d = std::hypot(dx, dy);
    if (d < dInner || d >= dOuter || !px.Inside(x, y)) return;
    SSample s{dx, dy, 0.0, {}};
    px.Read(x, y, s.rgb);
    s.luma = Luma(s.rgb);
    samples.push_back(s);
  });
  if (static_cast<std::int32_t>(samples.size()) < kMinAnnulusPixels) return false;
  // A plane through all pixels, then twice through those within a few
  // sigmas of it (the first sigma from the residuals' median deviation):
  // hot pixels and a stray core fall out, a ramp or a halo's slope stays.
  std::vector<size_t> kept(samples.size());
  for (size_t i = 0; i < kept.size(); ++i) kept[i] = i;
  kept = ClipToPlane(samples, kept, true);
  kept = ClipToPlane(samples, kept, false);
  pPlane->origin = centre;
  for (int k = 0; k < 3; ++k) {
    double p[3];
    FitPlane(samples, kept, [k](const SSample& s) { return s.rgb[k]; }, p);
    pPlane->a[k] = p[0], pPlane->bx[k] = p[1], pPlane->by[k] = p[2];
  }
  return true;
}

cv::Point2d RefineCentre(const cv::Mat& image, cv::Point2d start, double dRadius,
                         const SBackgroundPlane& bg, std::int32_t* pSteps) {
  const CPixels px(image);
  cv::Point2d c = start;
  std::int32_t nSteps = 0;
  // A window cut by the image edge would pull the centroid inwards.
  const double dReach = dRadius + 0.5;
  const bool bWhole = px.Inside(static_cast<long long>(std::floor(start.x - dReach)),
                                static_cast<long long>(std::floor(start.y - dReach))) &&
                      px.Inside(static_cast<long long>(std::ceil(start.x + dReach)),
                                static_cast<long long>(std::ceil(start.y + dReach)));
  while (bWhole && nSteps < kMaxCentreSteps) {
    ++nSteps;
    double sw = 0.0, sx = 0.0, sy = 0.0;
    ForBox(c, dReach, [&](long long x, long long y, double dx, double dy) {
      const double w = PixelOverlap(dx, dy, dRadius);
      if (w <= 0.0 || !px.Inside(x, y)) return;
      double rgb[3];
      px.Read(x, y, rgb);
      const double v = w * (Luma(rgb) - bg.LumaAt(x, y));
      sw += v;
      sx += v * dx;
      sy += v * dy;
    });
    if (!(sw > 0.0)) {
      c = start;
      break;
    }
    const cv::Point2d next(c.x + sx / sw, c.y + sy / sw);
    // A centroid pulled away by a neighbour or by noise keeps the start.
    if (!(std::hypot(next.x - start.x, next.y - start.y) <= 0.5 * dRadius)) {
      c = start;
      break;
    }
    const double dMove = std::hypot(next.x - c.x, next.y - c.y);
    c = next;
    if (dMove < kCentreTolerance) break;
  }
  if (pSteps != nullptr) *pSteps = nSteps;
  return c;
}

SAperturePlan PlanApertures(const CProcessState& s, const cv::Mat& image) {
  SAperturePlan plan;
  for (int k = 0; k < 3; ++k) plan.dBackground[k] = s.m_fBackground[k];
  const std::vector<SCellSpot> spots = SpotsInCells(s);
  plan.dSpacing = SpotSpacing(s, spots);
  // A lone LED has no neighbour to keep out: a few spot sizes of room.
  if (!(plan.dSpacing > 0.0)) plan.dSpacing = 4.0 * std::max(1.0, static_cast<double>(s.m_fSpotSize));
  const double dReach = std::clamp(kMaxRadiusShare * plan.dSpacing, 1.0, kMaxRadius);
  // The growth curves take their background between the reach and the
  // neighbours' reach.
  SAperturePlan reachPlan = plan;
  reachPlan.dInner = dReach;
  reachPlan.dOuter = plan.dSpacing - dReach;
  plan.dRadius = std::max(1.0, EnclosingRadius(image, spots, reachPlan, dReach));
  plan.dInner = plan.dRadius + std::max(1.0, 0.25 * plan.dRadius);
  // As far from the neighbour as the annulus starts from the LED; an
  // annulus under a pixel wide is none.
  plan.dOuter = plan.dSpacing - plan.dInner;
  if (plan.dOuter < plan.dInner + 1.0) plan.dOuter = plan.dInner;
  return plan;
}

void MeasureByAperture(const cv::Mat& image, const SAperturePlan& plan, SLedPointInfo& spot,
                       bool bColour) {
  spot.dX = spot.dY = spot.dZ = 0.0;
  const bool bFinite = std::isfinite(spot.ptCenter.x) && std::isfinite(spot.ptCenter.y);
  const cv::Point2d c0 = bFinite ? cv::Point2d(spot.ptCenter.x, spot.ptCenter.y)
                                 : cv::Point2d(kNowhere, kNowhere);
  SBackgroundPlane bg = LocalBackground(image, plan, c0);
  const cv::Point2d c = RefineCentre(image, c0, plan.dRadius, bg);
  if (c != c0) bg = LocalBackground(image, plan, c);
  double sums[3];
  ApertureSums(CPixels(image), c, plan.dRadius, bg, sums, &spot.nClipped);
  spot.dY = Luma(sums);
  if (bColour) ColourFromSums(sums, spot);
}

}  // namespace measure
