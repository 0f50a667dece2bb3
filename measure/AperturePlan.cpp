#include "measure/AperturePlan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "imageprocess/RowBands.h"
#include "measure/Aperture.h"
#include "measure/AperturePatch.h"
#include "measure/AperturePixels.h"

namespace measure {

namespace {

// The aperture may reach this share of the spot spacing; cut to the spots'
// cells, kCellReachShare (beyond the farthest point of a square lattice's
// cell, 0.71).
constexpr double kMaxRadiusShare = 0.45;
constexpr double kCellReachShare = 0.75;
// The photo-wide background: pixels of a lattice a quarter spacing wide
// farther than kCellReachShare spacings from every spot, at least this many.
constexpr std::int32_t kMinFarSamples = 64;
// Largest aperture radius, to bound the work per spot.
constexpr double kMaxRadius = 200.0;
// The centroid's window is at least this wide.
constexpr double kMinCentreRadius = 2.0;
// Width of the growth curve's radial bins, pixels.
constexpr double kGrowthBin = 0.25;

double Median(std::vector<double>& v) {
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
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

// The distance from spot a to the nearest other spot of its own or an
// adjacent cell; infinite when there is none.
double NearestInCells(const CProcessState& s, const SCellSpot& a) {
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
  return best;
}

// Runs each(i) for i in [0, n) on the worker threads.
template <class Each>
void ForEachIndex(size_t n, Each&& each) {
  ForEachRowBand(static_cast<int>(n), [&](int i0, int i1) {
    for (int i = i0; i < i1; ++i) each(static_cast<size_t>(i));
  });
}

// The median distance from a spot to the nearest other spot of its own or
// an adjacent cell; 0 when no spot has a neighbour.
double SpotSpacing(const CProcessState& s, const std::vector<SCellSpot>& spots) {
  std::vector<double> nearest(spots.size());
  ForEachIndex(spots.size(), [&](size_t i) { nearest[i] = NearestInCells(s, spots[i]); });
  nearest.erase(std::remove_if(nearest.begin(), nearest.end(), [](double d) { return !std::isfinite(d); }),
                nearest.end());
  return nearest.empty() ? 0.0 : Median(nearest);
}

// Share of the light within each bin edge (k + 1) * kGrowthBin of one spot,
// above background(x, y), relative to the light within dReach; empty when
// that light is not positive.
template <class Background>
std::vector<double> GrowthCurve(const CRgbPixels& px, cv::Point2d c, double dReach, Background&& background) {
  const size_t nBins = static_cast<size_t>(std::ceil(dReach / kGrowthBin));
  std::vector<double> cum(nBins, 0.0);
  px.ForDisc(c, dReach, [&](int x, int y, double dx, double dy, const double* rgb, bool) {
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d >= dReach) return;
    cum[std::min(nBins - 1, static_cast<size_t>(d / kGrowthBin))] += Luma(rgb) - background(x, y);
  });
  for (size_t k = 1; k < nBins; ++k) cum[k] += cum[k - 1];
  if (nBins == 0 || !(cum.back() > 0.0)) return {};
  for (double& v : cum) v /= cum.back();
  return cum;
}

// The radius where the median of the growth curves reaches kEnclosedShare;
// dReach when none does (or there is no curve).
double EnclosingRadius(std::vector<std::vector<double>> curves, double dReach) {
  curves.erase(std::remove_if(curves.begin(), curves.end(), [](const std::vector<double>& v) { return v.empty(); }),
               curves.end());
  if (curves.empty()) return dReach;
  std::vector<double> share(curves.size());
  for (size_t k = 0; k < curves[0].size(); ++k) {
    for (size_t j = 0; j < curves.size(); ++j) share[j] = curves[j][k];
    if (Median(share) >= kEnclosedShare) return std::min(dReach, (k + 1) * kGrowthBin);
  }
  return dReach;
}

// The growth curves of up to kGrowthSamples spots: of their light within
// dReach above the annulus background of reachPlan.
std::vector<std::vector<double>> SampleGrowthCurves(const cv::Mat& image, const std::vector<SCellSpot>& spots,
                                                    const SAperturePlan& reachPlan, double dReach) {
  const CRgbPixels px(image);
  const size_t nStep = std::max<size_t>(1, spots.size() / kGrowthSamples);
  std::vector<std::vector<double>> curves((spots.size() + nStep - 1) / nStep);
  ForEachIndex(curves.size(), [&](size_t j) {
    const SLedPointInfo* p = spots[j * nStep].p;
    const cv::Point2d c0(p->ptCenter.x, p->ptCenter.y);
    // The luma plane of the annulus from a patch; near the image's edge
    // from the annulus's pixels inside it.
    thread_local CPatch patch;
    thread_local std::vector<cv::Point2d> near;
    if (patch.Fill(image, c0, std::max(CPatch::ReachFor(dReach), reachPlan.dOuter))) {
      reachPlan.centres.Near(c0, reachPlan.dOuter + reachPlan.dInner, &near);
      SLumaPlane bg;
      if (!patch.AnnulusPlane(c0, reachPlan.dInner, reachPlan.dOuter, near, reachPlan.dInner, &bg)) {
        bg.origin = c0;
        bg.a = Luma(reachPlan.dBackground);
      }
      const cv::Point2d c = patch.Refine(c0, dReach, bg, nullptr);
      curves[j] = GrowthCurve(px, c, dReach, [&](int x, int y) { return bg.At(x, y); });
      return;
    }
    const SBackgroundPlane bg = SpotBackground(image, reachPlan, c0);
    curves[j] = GrowthCurve(px, c0, dReach, [&](int x, int y) { return bg.LumaAt(x, y); });
  });
  return curves;
}

// Red, green, blue of the photo away from the LEDs: the pixels of a lattice
// nStep wide farther than dFar from every spot, each channel the mean of
// its middle half (so that neither stray light nor noise's rounding pulls
// it). False with fewer than kMinFarSamples.
bool FarBackground(const cv::Mat& image, const CCentreGrid& centres, double dFar, int nStep,
                   double rgb[3]) {
  const CRgbPixels px(image);
  if (!px.Usable() || nStep < 1) return false;
  const int nRows = (image.rows + nStep - 1) / nStep, nCols = (image.cols + nStep - 1) / nStep;
  const int nHalf = nStep / 2;
  std::vector<std::vector<std::uint16_t>> rows(static_cast<size_t>(nRows));
  ForEachIndex(static_cast<size_t>(nRows), [&](size_t j) {
    const int y = static_cast<int>(j) * nStep + nHalf;
    if (y >= image.rows) return;
    // The row's samples within dFar of a spot, marked spot by spot.
    std::vector<std::uint8_t> near(static_cast<size_t>(nCols), 0);
    centres.ForEachNearRow(y, dFar, [&](const cv::Point2d& q) {
      const double dy = y - q.y, h2 = dFar * dFar - dy * dy;
      if (!(h2 > 0.0)) return;
      const double h = std::sqrt(h2);
      const double i0 = std::max(0.0, std::ceil((q.x - h - nHalf) / nStep));
      const double i1 = std::min(nCols - 1.0, std::floor((q.x + h - nHalf) / nStep));
      for (double i = i0; i <= i1; ++i) near[static_cast<size_t>(i)] = 1;
    });
    for (int i = 0; i < nCols; ++i) {
      const int x = i * nStep + nHalf;
      if (near[static_cast<size_t>(i)] != 0 || x >= image.cols) continue;
      double v[3];
      px.Rgb(x, y, v);
      for (const double c : v) rows[j].push_back(static_cast<std::uint16_t>(c));
    }
  });
  std::vector<std::uint16_t> all;
  for (const std::vector<std::uint16_t>& r : rows) all.insert(all.end(), r.begin(), r.end());
  const size_t n = all.size() / 3;
  if (n < static_cast<size_t>(kMinFarSamples)) return false;
  std::vector<std::uint16_t> channel(n);
  for (int k = 0; k < 3; ++k) {
    for (size_t i = 0; i < n; ++i) channel[i] = all[3 * i + static_cast<size_t>(k)];
    std::nth_element(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(n / 4), channel.end());
    const std::uint16_t lo = channel[n / 4];
    std::nth_element(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(3 * n / 4), channel.end());
    const std::uint16_t hi = channel[3 * n / 4];
    double sum = 0.0, count = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const std::uint16_t v = all[3 * i + static_cast<size_t>(k)];
      if (v >= lo && v <= hi) sum += v, count += 1.0;
    }
    rgb[k] = sum / count;
  }
  return true;
}

}  // namespace

void CCentreGrid::Build(const std::vector<cv::Point2d>& centres, double dBucket) {
  m_start.clear();
  m_points.clear();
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
  auto bucket = [&](const cv::Point2d& c) {
    const long long i = static_cast<long long>((c.x - x0) / dBucket);
    const long long j = static_cast<long long>((c.y - y0) / dBucket);
    return static_cast<size_t>(i + j * m_nCols);
  };
  // Counted, then placed: each bucket's centres lie together in the order
  // they came.
  m_start.assign(static_cast<size_t>(m_nCols * m_nRows) + 1, 0);
  for (const cv::Point2d& c : centres) ++m_start[bucket(c) + 1];
  for (size_t b = 1; b < m_start.size(); ++b) m_start[b] += m_start[b - 1];
  std::vector<size_t> next(m_start.begin(), m_start.end() - 1);
  m_points.resize(centres.size());
  for (const cv::Point2d& c : centres) m_points[next[bucket(c)]++] = c;
}

void CCentreGrid::Near(cv::Point2d c, double dReach, std::vector<cv::Point2d>* pOut) const {
  pOut->clear();
  if (m_points.empty() || !std::isfinite(c.x) || !std::isfinite(c.y)) return;
  // Bucket bounds are clamped before they become integers.
  auto bucket = [&](double v, double o, long long n) {
    return static_cast<long long>(std::clamp(std::floor((v - o) / m_dBucket), -1.0, static_cast<double>(n)));
  };
  const long long i0 = std::max(0LL, bucket(c.x - dReach, m_origin.x, m_nCols));
  const long long i1 = std::min(m_nCols - 1, bucket(c.x + dReach, m_origin.x, m_nCols));
  const long long j0 = std::max(0LL, bucket(c.y - dReach, m_origin.y, m_nRows));
  const long long j1 = std::min(m_nRows - 1, bucket(c.y + dReach, m_origin.y, m_nRows));
  for (long long j = j0; j <= j1; ++j) {
    if (i1 < i0) break;
    const size_t b0 = static_cast<size_t>(i0 + j * m_nCols), b1 = static_cast<size_t>(i1 + j * m_nCols);
    // The buckets i0 to i1 of a row lie together.
    for (size_t k = m_start[b0]; k < m_start[b1 + 1]; ++k) {
      const cv::Point2d& q = m_points[k];
      const double dx = q.x - c.x, dy = q.y - c.y, d2 = dx * dx + dy * dy;
      if (d2 < dReach * dReach && d2 > 0.0) pOut->push_back(q);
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
  plan.dRadius = std::max(1.0, EnclosingRadius(SampleGrowthCurves(image, spots, reachPlan, dReach), dReach));
  SetAnnulus(plan.dRadius, &plan);
  // The core, within half the aperture, sets the centre.
  plan.dCentreRadius = std::max(kMinCentreRadius, 0.5 * plan.dRadius);
  // An annulus that would reach as close to a neighbour as it starts from
  // its own spot lies in that neighbour's light. The light is then taken
  // within the spots' whole cells above the photo-wide background, where
  // the photo has pixels far from every LED; the circle only bounds the
  // cells of LEDs without a neighbour on some side.
  if (plan.dInner + plan.dOuter <= plan.dSpacing) return plan;
  const double dCellReach = std::clamp(kCellReachShare * plan.dSpacing, 1.0, kMaxRadius);
  if (!FarBackground(image, plan.centres, dCellReach, std::max(1, static_cast<int>(0.25 * plan.dSpacing)),
                     plan.dBackground)) {
    return plan;
  }
  plan.dRadius = plan.dInner = plan.dOuter = dCellReach;
  plan.bCells = true;
  return plan;
}

}  // namespace measure
