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
// The annulus is clipped at this many sigmas from its plane, this often.
constexpr double kClipSigmas = 3.0;
constexpr int kClipRounds = 2;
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
                  (image.depth() == CV_16U || image.depth() == CV_8U)) {}

  bool Inside(long long x, long long y) const {
    return m_bUsable && x >= 0 && y >= 0 && x < m_image.cols && y < m_image.rows;
  }
  // True when every pixel centre within dReach of c lies inside the image.
  bool Holds(cv::Point2d c, double dReach) const {
    return m_bUsable && c.x - dReach >= 0.0 && c.y - dReach >= 0.0 &&
           c.x + dReach <= m_image.cols - 1.0 && c.y + dReach <= m_image.rows - 1.0;
  }
  // Calls visit(x, y, dx, dy, rgb, bFull) for every pixel inside the image
  // whose centre lies within dReach of c, row by row.
  template <class Visit>
  void ForDisc(cv::Point2d c, double dReach, Visit&& visit) const;

 private:
  const cv::Mat& m_image;
  bool m_b16;
  bool m_bUsable;
};

template <class Visit>
void CPixels::ForDisc(cv::Point2d c, double dReach, Visit&& visit) const {
  if (!m_bUsable || !std::isfinite(c.x) || !std::isfinite(c.y)) return;
  const double yLo = std::max(0.0, std::ceil(c.y - dReach));
  const double yHi = std::min(m_image.rows - 1.0, std::floor(c.y + dReach));
  for (double fy = yLo; fy <= yHi; ++fy) {
    const double dy = fy - c.y;
    const double h = std::sqrt(std::max(0.0, dReach * dReach - dy * dy));
    const double xLo = std::max(0.0, std::ceil(c.x - h));
    const double xHi = std::min(m_image.cols - 1.0, std::floor(c.x + h));
    if (xHi < xLo) continue;
    const int y = static_cast<int>(fy), x0 = static_cast<int>(xLo), x1 = static_cast<int>(xHi);
    double rgb[3];
    if (m_b16) {
      const std::uint16_t* p = m_image.ptr<std::uint16_t>(y) + 3 * x0;
      for (int x = x0; x <= x1; ++x, p += 3) {
        rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
        const bool bFull = p[0] == 65535u || p[1] == 65535u || p[2] == 65535u;
        visit(x, y, x - c.x, dy, rgb, bFull);
      }
    } else {
      const std::uint8_t* p = m_image.ptr<std::uint8_t>(y) + 3 * x0;  // blue, green, red
      for (int x = x0; x <= x1; ++x, p += 3) {
        rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
        const bool bFull = p[0] == 255u || p[1] == 255u || p[2] == 255u;
        visit(x, y, x - c.x, dy, rgb, bFull);
      }
    }
  }
}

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
  double dx, dy;
  double v[4];  // luma, red, green, blue
};

// Least-squares planes p0 + p1 dx + p2 dy through the kept samples (at
// least one) of luma (p[0]) and of red, green, blue (p[1] to p[3], when
// bAll); a degenerate spread of positions gives their means, level.
void FitPlanes(const std::vector<SSample>& s, const std::vector<std::uint8_t>& kept, bool bAll,
               double p[4][3]) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
  double sv[4] = {}, svx[4] = {}, svy[4] = {};
  const int nValues = bAll ? 4 : 1;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kept[i] == 0) continue;
    const SSample& q = s[i];
    n += 1, sx += q.dx, sy += q.dy, sxx += q.dx * q.dx, sxy += q.dx * q.dy, syy += q.dy * q.dy;
    for (int k = 0; k < nValues; ++k) sv[k] += q.v[k], svx[k] += q.v[k] * q.dx, svy[k] += q.v[k] * q.dy;
  }
  const cv::Matx33d m(n, sx, sy, sx, sxx, sxy, sy, sxy, syy);
  const bool bLevel = !(std::fabs(cv::determinant(m)) > 1e-9 * n * n * n);
  const cv::Matx33d inv = bLevel ? cv::Matx33d() : m.inv(cv::DECOMP_LU);
  for (int k = 0; k < nValues; ++k) {
    const cv::Vec3d sol =
        bLevel ? cv::Vec3d(sv[k] / n, 0.0, 0.0) : inv * cv::Vec3d(sv[k], svx[k], svy[k]);
    p[k][0] = sol[0], p[k][1] = sol[1], p[k][2] = sol[2];
  }
}

// Keeps the samples within kClipSigmas of the luma plane through the kept
// ones, sigma their residuals' spread; all stay kept when none would.
void ClipToPlane(const std::vector<SSample>& s, std::vector<std::uint8_t>* pKept) {
  double p[4][3];
  FitPlanes(s, *pKept, false, p);
  std::vector<double> r(s.size());
  double sum2 = 0.0, n = 0.0;
  for (size_t i = 0; i < s.size(); ++i) {
    r[i] = s[i].v[0] - (p[0][0] + p[0][1] * s[i].dx + p[0][2] * s[i].dy);
    if ((*pKept)[i] != 0) sum2 += r[i] * r[i], n += 1.0;
  }
  const double dLimit2 = kClipSigmas * kClipSigmas * sum2 / n;
  size_t nNext = 0;
  for (size_t i = 0; i < s.size(); ++i) nNext += r[i] * r[i] <= dLimit2 ? 1 : 0;
  if (nNext == 0) return;
  for (size_t i = 0; i < s.size(); ++i) (*pKept)[i] = r[i] * r[i] <= dLimit2 ? 1 : 0;
}

// Background-subtracted sums of red, green and blue over the aperture;
// *pClipped counts covered pixels at full scale or outside the image.
void ApertureSums(const CPixels& px, cv::Point2d c, double r, const SBackgroundPlane& bg,
                  double sums[3], std::int32_t* pClipped) {
  sums[0] = sums[1] = sums[2] = 0.0;
  std::int32_t nClipped = 0;
  const double dReach = r + kHalfDiagonal;
  px.ForDisc(c, dReach, [&](int x, int y, double dx, double dy, const double* rgb, bool bFull) {
    const double w = PixelOverlap(dx, dy, r);
    if (w <= 0.0) return;
    if (bFull) ++nClipped;
    for (int k = 0; k < 3; ++k) sums[k] += w * (rgb[k] - bg.At(k, x, y));
  });
  if (!px.Holds(c, dReach)) {
    ForDisc(c, dReach, [&](long long x, long long y, double dx, double dy) {
      if (!px.Inside(x, y) && PixelOverlap(dx, dy, r) > 0.0) ++nClipped;
    });
  }
  *pClipped = nClipped;
}

// The background of the annulus around c, else the photo-wide one.
SBackgroundPlane LocalBackground(const cv::Mat& image, const SAperturePlan& plan, cv::Point2d c) {
  SBackgroundPlane bg;
  std::vector<cv::Point2d> near;
  plan.centres.Near(c, plan.dOuter + plan.dInner, &near);
  if (plan.dOuter > plan.dInner &&
      AnnulusBackground(image, c, plan.dInner, plan.dOuter, &bg, near, plan.dInner)) {
    return bg;
  }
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

// The annulus for an aperture of radius r.
void SetAnnulus(double r, SAperturePlan* pPlan) {
  pPlan->dRadius = r;
  pPlan->dInner = r + std::max(1.0, 0.1 * r);
  pPlan->dOuter = std::sqrt(pPlan->dInner * pPlan->dInner + kAnnulusShare * r * r);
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
          const double dx = static_cast<double>(b->ptCenter.x) - a.p->ptCenter.x;
          const double dy = static_cast<double>(b->ptCenter.y) - a.p->ptCenter.y;
          const double d = std::sqrt(dx * dx + dy * dy);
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
  px.ForDisc(c, dReach, [&](int x, int y, double dx, double dy, const double* rgb, bool) {
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d >= dReach) return;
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
  double prim[6];
  for (int i = 0; i < n; ++i) prim[i] = ArcPrimitive(r, cuts[i]);
  double area = 0.0;
  for (int i = 0; i + 1 < n; ++i) {
    const double u = cuts[i], v = cuts[i + 1];
    if (!(v > u)) continue;
    const double m = 0.5 * (u + v), s = std::sqrt(std::max(0.0, r * r - m * m));
    const bool bTopArc = s < y1, bBottomArc = -s > y0;
    if ((bTopArc ? s : y1) <= (bBottomArc ? -s : y0)) continue;
    const double arc = prim[i + 1] - prim[i];
    area += (bTopArc ? arc : y1 * (v - u)) + (bBottomArc ? arc : -y0 * (v - u));
  }
  return area;
}

double PixelOverlap(double dx, double dy, double r) {
  const double d2 = dx * dx + dy * dy;
  const double dIn = r - kHalfDiagonal, dOut = r + kHalfDiagonal;
  if (dIn >= 0.0 && d2 <= dIn * dIn) return 1.0;
  if (d2 >= dOut * dOut) return 0.0;
  return CircleRectOverlap(r, dx - 0.5, dy - 0.5, dx + 0.5, dy + 0.5);
}

bool AnnulusBackground(const cv::Mat& image, cv::Point2d centre, double dInner, double dOuter,
                       SBackgroundPlane* pPlane, const std::vector<cv::Point2d>& exclude,
                       double dExclude) {
  const CPixels px(image);
  std::vector<SSample> samples;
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
  });
  if (static_cast<std::int32_t>(samples.size()) < kMinAnnulusPixels) return false;
  // A plane through all pixels, then again through those within a few
  // sigmas of it: hot pixels and a stray core fall out, a ramp or a
  // halo's slope stays.
  std::vector<std::uint8_t> kept(samples.size(), 1);
  for (int nRound = 0; nRound < kClipRounds; ++nRound) ClipToPlane(samples, &kept);
  double p[4][3];
  FitPlanes(samples, kept, true, p);
  pPlane->origin = centre;
  for (int k = 0; k < 3; ++k) pPlane->a[k] = p[k + 1][0], pPlane->bx[k] = p[k + 1][1], pPlane->by[k] = p[k + 1][2];
  return true;
}

cv::Point2d RefineCentre(const cv::Mat& image, cv::Point2d start, double dRadius,
                         const SBackgroundPlane& bg, std::int32_t* pSteps) {
  const CPixels px(image);
  cv::Point2d c = start;
  std::int32_t nSteps = 0;
  // A window cut by the image edge would pull the centroid inwards.
  const double dReach = dRadius + 0.5;
  const bool bWhole = px.Holds(start, dReach + 0.5 * dRadius);
  while (bWhole && nSteps < kMaxCentreSteps) {
    ++nSteps;
    double sw = 0.0, sx = 0.0, sy = 0.0;
    px.ForDisc(c, dReach, [&](int x, int y, double dx, double dy, const double* rgb, bool) {
      const double w = Taper(dx * dx + dy * dy, dRadius);
      if (w <= 0.0) return;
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
    const double wx = next.x - start.x, wy = next.y - start.y;
    if (!(wx * wx + wy * wy <= 0.25 * dRadius * dRadius)) {
      c = start;
      break;
    }
    const double mx = next.x - c.x, my = next.y - c.y;
    c = next;
    if (mx * mx + my * my < kCentreTolerance * kCentreTolerance) break;
  }
  if (pSteps != nullptr) *pSteps = nSteps;
  return c;
}

void CCentreGrid::Build(const std::vector<cv::Point2d>& centres, double dBucket) {
  m_buckets.clear();
  m_nCols = m_nRows = 0;
  if (centres.empty() || !(dBucket > 0.0)) return;
  m_dBucket = dBucket;
  double x0 = centres[0].x, y0 = centres[0].y, x1 = x0, y1 = y0;
  for (const cv::Point2d& c : centres) {
    x0 = std::min(x0, c.x), y0 = std::min(y0, c.y), x1 = std::max(x1, c.x), y1 = std::max(y1, c.y);
  }
  m_origin = cv::Point2d(x0, y0);
  m_nCols = static_cast<long long>((x1 - x0) / dBucket) + 1;
  m_nRows = static_cast<long long>((y1 - y0) / dBucket) + 1;
  m_buckets.assign(static_cast<size_t>(m_nCols * m_nRows), {});
  for (const cv::Point2d& c : centres) {
    const long long i = static_cast<long long>((c.x - x0) / dBucket);
    const long long j = static_cast<long long>((c.y - y0) / dBucket);
    m_buckets[static_cast<size_t>(i + j * m_nCols)].push_back(c);
  }
}

void CCentreGrid::Near(cv::Point2d c, double dReach, std::vector<cv::Point2d>* pOut) const {
  pOut->clear();
  if (m_buckets.empty() || !std::isfinite(c.x) || !std::isfinite(c.y)) return;
  // Bucket bounds are clamped before they become integers.
  auto bucket = [&](double v, double o, long long n) {
    return static_cast<long long>(std::clamp(std::floor((v - o) / m_dBucket), -1.0, static_cast<double>(n)));
  };
  const long long i0 = std::max(0LL, bucket(c.x - dReach, m_origin.x, m_nCols));
  const long long i1 = std::min(m_nCols - 1, bucket(c.x + dReach, m_origin.x, m_nCols));
  const long long j0 = std::max(0LL, bucket(c.y - dReach, m_origin.y, m_nRows));
  const long long j1 = std::min(m_nRows - 1, bucket(c.y + dReach, m_origin.y, m_nRows));
  for (long long j = j0; j <= j1; ++j) {
    for (long long i = i0; i <= i1; ++i) {
      for (const cv::Point2d& q : m_buckets[static_cast<size_t>(i + j * m_nCols)]) {
        const double dx = q.x - c.x, dy = q.y - c.y, d2 = dx * dx + dy * dy;
        if (d2 < dReach * dReach && d2 > 0.0) pOut->push_back(q);
      }
    }
  }
}

SAperturePlan PlanApertures(const CProcessState& s, const cv::Mat& image) {
  SAperturePlan plan;
  for (int k = 0; k < 3; ++k) plan.dBackground[k] = s.m_fBackground[k];
  const std::vector<SCellSpot> spots = SpotsInCells(s);
  plan.dSpacing = SpotSpacing(s, spots);
  // A lone LED has no neighbour to keep out: a few spot sizes of room.
  if (!(plan.dSpacing > 0.0)) plan.dSpacing = 4.0 * std::max(1.0, static_cast<double>(s.m_fSpotSize));
  std::vector<cv::Point2d> centres;
  centres.reserve(spots.size());
  for (const SCellSpot& p : spots) centres.emplace_back(p.p->ptCenter.x, p.p->ptCenter.y);
  plan.centres.Build(centres, plan.dSpacing);
  const double dReach = std::clamp(kMaxRadiusShare * plan.dSpacing, 1.0, kMaxRadius);
  // The growth curves take their background outside the reach.
  SAperturePlan reachPlan = plan;
  SetAnnulus(dReach, &reachPlan);
  plan.dRadius = std::max(1.0, EnclosingRadius(image, spots, reachPlan, dReach));
  SetAnnulus(plan.dRadius, &plan);
  return plan;
}

void MeasureByAperture(const cv::Mat& image, const SAperturePlan& plan, SLedPointInfo& spot,
                       bool bColour) {
  spot.dX = spot.dY = spot.dZ = 0.0;
  const bool bFinite = std::isfinite(spot.ptCenter.x) && std::isfinite(spot.ptCenter.y);
  const cv::Point2d c0 = bFinite ? cv::Point2d(spot.ptCenter.x, spot.ptCenter.y)
                                 : cv::Point2d(kNowhere, kNowhere);
  // The plane holds across the half pixel the centre may move.
  const SBackgroundPlane bg = LocalBackground(image, plan, c0);
  const cv::Point2d c = RefineCentre(image, c0, plan.dRadius, bg);
  double sums[3];
  ApertureSums(CPixels(image), c, plan.dRadius, bg, sums, &spot.nClipped);
  spot.dY = Luma(sums);
  if (bColour) ColourFromSums(sums, spot);
}

}  // namespace measure
