#include "measure/AperturePatch.h"

#include <algorithm>
#include <cmath>

#include "measure/LumaRows.h"

namespace measure {

namespace {

// floor and ceil of a value within the int range, without the library call.
int FloorInt(double x) {
  const int i = static_cast<int>(x);
  return i - (x < i ? 1 : 0);
}
int CeilInt(double x) {
  const int i = static_cast<int>(x);
  return i + (x > i ? 1 : 0);
}


}  // namespace

SLumaPlane SLumaPlane::Of(const SBackgroundPlane& p) {
  SLumaPlane l;
  l.origin = p.origin;
  for (int k = 0; k < 3; ++k) {
    l.a += kLumaWeights[k] * p.a[k], l.bx += kLumaWeights[k] * p.bx[k], l.by += kLumaWeights[k] * p.by[k];
  }
  return l;
}

bool CPatch::Fill(const cv::Mat& image, cv::Point2d c, double dReach) {
  const double dHalf = dReach + 1.0;
  const bool b16 = image.depth() == CV_16U;
  if (image.empty() || image.channels() != 3 || (!b16 && image.depth() != CV_8U)) return false;
  if (!(c.x - dHalf >= 0.0 && c.y - dHalf >= 0.0 && c.x + dHalf <= image.cols - 1.0 &&
        c.y + dHalf <= image.rows - 1.0)) {
    return false;
  }
  m_pImage = &image;
  m_x0 = FloorInt(c.x - dHalf);
  m_y0 = FloorInt(c.y - dHalf);
  m_nSide = std::max(CeilInt(c.x + dHalf) - m_x0, CeilInt(c.y + dHalf) - m_y0) + 1;
  m_nSide = std::min({m_nSide, image.cols - m_x0, image.rows - m_y0});
  const size_t nSide = static_cast<size_t>(m_nSide);
  m_v.resize(nSide * nSide);
  m_lo.resize(nSide);
  m_hi.resize(nSide);
  m_rowFull.resize(nSide);
  // Only the disc of dReach is ever visited.
  for (int j = 0; j < m_nSide; ++j) {
    const double dy = m_y0 + j - c.y;
    const double h = std::sqrt(std::max(0.0, dReach * dReach - dy * dy));
    const int i0 = std::max(0, CeilInt(c.x - h) - m_x0);
    const int i1 = std::min(m_nSide - 1, FloorInt(c.x + h) - m_x0);
    m_lo[static_cast<size_t>(j)] = i0;
    m_hi[static_cast<size_t>(j)] = i1;
    float* v = m_v.data() + static_cast<size_t>(j) * nSide + static_cast<size_t>(i0);
    const bool bFull = b16 ? RowLuma(image.ptr<std::uint16_t>(m_y0 + j) + 3 * (m_x0 + i0), i1 - i0 + 1, v)
                           : RowLuma(image.ptr<std::uint8_t>(m_y0 + j) + 3 * (m_x0 + i0), i1 - i0 + 1, v);
    m_rowFull[static_cast<size_t>(j)] = bFull ? 1 : 0;
  }
  return true;
}

bool CPatch::Full(int j, int i) const {
  if (m_rowFull[static_cast<size_t>(j)] == 0) return false;
  if (m_pImage->depth() == CV_16U) {
    const std::uint16_t* p = m_pImage->ptr<std::uint16_t>(m_y0 + j) + 3 * (m_x0 + i);
    return p[0] == 65535u || p[1] == 65535u || p[2] == 65535u;
  }
  const std::uint8_t* p = m_pImage->ptr<std::uint8_t>(m_y0 + j) + 3 * (m_x0 + i);
  return p[0] == 255u || p[1] == 255u || p[2] == 255u;
}

CPatch::SSpan CPatch::Within(int j, double fx, double fy, double rho) const {
  const double dy = j - fy, h2 = rho * rho - dy * dy;
  const int nLo = m_lo[static_cast<size_t>(j)], nHi = m_hi[static_cast<size_t>(j)];
  if (!(h2 > 0.0)) return {nLo, nLo - 1};
  const double h = std::sqrt(h2);
  return {std::max(nLo, CeilInt(fx - h)), std::min(nHi, FloorInt(fx + h))};
}

CPatch::SRunSums CPatch::Run(int j, int a, int b, double fx) const {
  SRunSums s{};
  if (b < a) return s;
  const long long n = b - a + 1;
  s.n = static_cast<double>(n);
  // Offsets from the centre: their mean, and their spread about it, n (n^2
  // - 1) / 12 taken without a division (n (n^2 - 1) / 6 is a whole number).
  const double mean = 0.5 * (a + b) - fx;
  s.sdx = s.n * mean;
  s.sdx2 = s.n * mean * mean + 0.5 * static_cast<double>(n * (n * n - 1) / 6);
  double moment = 0.0;
  RunSums(Row(j), a, b, &s.sv, &moment);
  s.svdx = moment - fx * s.sv;
  if (m_rowFull[static_cast<size_t>(j)] != 0) {
    for (int i = a; i <= b; ++i) s.nFull += Full(j, i) ? 1 : 0;
  }
  return s;
}

void CPatch::RingRuns(int j, double fx, double fy, double dInner, double dOuter,
                      const std::vector<cv::Point2d>& exclude, double dExclude) {
  const SSpan outer = Within(j, fx, fy, dOuter);
  if (outer.b < outer.a) return;
  const SSpan inner = Within(j, fx, fy, dInner);
  // The spans the inner disc and the excluded discs take out of the row.
  m_cuts.clear();
  if (inner.a <= inner.b) m_cuts.push_back(inner);
  for (const cv::Point2d& q : exclude) {
    const SSpan e = Within(j, q.x - m_x0, q.y - m_y0, dExclude);
    if (e.a <= e.b) m_cuts.push_back(e);
  }
  std::sort(m_cuts.begin(), m_cuts.end(), [](const SSpan& p, const SSpan& q) { return p.a < q.a; });
  int a = outer.a;
  for (const SSpan& cut : m_cuts) {
    if (cut.a > a) m_runs.push_back({j, a, std::min(cut.a - 1, outer.b)});
    a = std::max(a, cut.b + 1);
  }
  if (a <= outer.b) m_runs.push_back({j, a, outer.b});
}

bool CPatch::AnnulusPlane(cv::Point2d c, double dInner, double dOuter, const std::vector<cv::Point2d>& exclude,
                          double dExclude, SLumaPlane* pPlane) {
  const double fx = c.x - m_x0, fy = c.y - m_y0;
  m_runs.clear();
  const int j0 = std::max(0, CeilInt(fy - dOuter)), j1 = std::min(m_nSide - 1, FloorInt(fy + dOuter));
  for (int j = j0; j <= j1; ++j) RingRuns(j, fx, fy, dInner, dOuter, exclude, dExclude);
  SPlaneSums all;
  for (const SRingRun& run : m_runs) {
    const SRunSums s = Run(run.j, run.a, run.b, fx);
    const double dy = run.j - fy;
    all.n += s.n, all.sx += s.sdx, all.sy += s.n * dy;
    all.sxx += s.sdx2, all.sxy += dy * s.sdx, all.syy += s.n * dy * dy;
    all.sv[0] += s.sv, all.svx[0] += s.svdx, all.svy[0] += dy * s.sv;
  }
  if (all.n < kMinAnnulusPixels) return false;
  // A plane through all pixels, then again without those beyond
  // kClipSigmas of it, sigma their residuals' spread, the clipped ones
  // taken out of the sums one by one.
  double p[4][3];
  all.Solve(1, p);
  const double a = p[0][0], bx = p[0][1], by = p[0][2];
  double sum2 = 0.0;
  for (const SRingRun& run : m_runs) sum2 += SquaredDistances(Row(run.j), run.a, run.b, a + by * (run.j - fy), bx, fx);
  const double dLimit2 = kClipSigmas * kClipSigmas * sum2 / all.n;
  SPlaneSums kept = all;
  for (const SRingRun& run : m_runs) {
    const float* v = Row(run.j);
    const double dy = run.j - fy;
    ForEachBeyond(v, run.a, run.b, a + by * dy, bx, fx, dLimit2, [&](int i) {
      const double dx = i - fx;
      kept.n -= 1, kept.sx -= dx, kept.sy -= dy, kept.sxx -= dx * dx, kept.sxy -= dx * dy, kept.syy -= dy * dy;
      kept.sv[0] -= v[i], kept.svx[0] -= v[i] * dx, kept.svy[0] -= v[i] * dy;
    });
  }
  (kept.n > 0.5 ? kept : all).Solve(1, p);
  pPlane->origin = c;
  pPlane->a = p[0][0], pPlane->bx = p[0][1], pPlane->by = p[0][2];
  return true;
}

CPatch::SCentroidSums CPatch::CentroidSums(cv::Point2d c, double r, const SLumaPlane& bg) const {
  const double fx = c.x - m_x0, fy = c.y - m_y0, dReach = r + 0.5, dIn = r - 0.5;
  const double dReach2 = dReach * dReach, dIn2 = dIn * dIn;
  const double b0 = bg.At(c.x, c.y);
  SCentroidSums s{};
  const int j0 = std::max(0, CeilInt(fy - dReach)), j1 = std::min(m_nSide - 1, FloorInt(fy + dReach));
  for (int j = j0; j <= j1; ++j) {
    const double dy = j - fy, dy2 = dy * dy, byy = bg.by * dy;
    const SSpan outer = Within(j, fx, fy, dReach);
    SSpan inner = dIn > 0.0 ? Within(j, fx, fy, dIn) : SSpan{outer.a, outer.a - 1};
    if (inner.b < inner.a) inner = {outer.b + 1, outer.b};
    const float* v = Row(j);
    // Across the circle's edge, one pixel wide, the weight falls from 1 to
    // 0 as dOut - d: smooth in the centre's position like the exact
    // overlap, and cheap enough for every step. Moving the centre moves it,
    // which the Jacobian's edge terms hold.
    auto edge = [&](int i) {
      const double dx = i - fx, d2 = dx * dx + dy2;
      if (!(d2 < dReach2)) return;
      const double lum = v[i] - (b0 + bg.bx * dx + byy);
      const double d = dIn > 0.0 && d2 <= dIn2 ? 0.0 : std::sqrt(d2);
      const double w = d > 0.0 ? std::min(1.0, dReach - d) * lum : lum;
      s.sw += w, s.sx += w * dx, s.sy += w * dy;
      if (!(d > 0.0)) return;
      const double k = lum / d;
      s.jxx += k * dx * dx, s.jxy += k * dx * dy, s.jyy += k * dy * dy;
    };
    for (int i = outer.a; i < inner.a; ++i) edge(i);
    // The inner run weighs each pixel's luma above the plane whole.
    const SRunSums run = Run(j, inner.a, inner.b, fx);
    const double w = run.sv - run.n * (b0 + byy) - bg.bx * run.sdx;
    s.sw += w, s.sx += run.svdx - (b0 + byy) * run.sdx - bg.bx * run.sdx2, s.sy += w * dy;
    for (int i = inner.b + 1; i <= outer.b; ++i) edge(i);
  }
  return s;
}

cv::Point2d CPatch::Refine(cv::Point2d start, double r, const SLumaPlane& bg, std::int32_t* pSteps) const {
  cv::Point2d c = start;
  const double dWander = MaxWander(r);
  std::int32_t nSteps = 0;
  auto done = [&](cv::Point2d at) {
    if (pSteps != nullptr) *pSteps = nSteps;
    return at;
  };
  while (nSteps < kMaxCentreSteps) {
    ++nSteps;
    const SCentroidSums s = CentroidSums(c, r, bg);
    // A centroid without light, or one pulled away by a neighbour or by
    // noise, keeps the start.
    if (!(s.sw > 0.0)) return done(start);
    // The centre where the window's centroid is its centre, by Newton's
    // step on the window's first moments; the centroid's own step where
    // the edge terms make that step ill-conditioned.
    const double axx = s.jxx - s.sw, axy = s.jxy, ayy = s.jyy - s.sw, det = axx * ayy - axy * axy;
    cv::Point2d step(s.sx / s.sw, s.sy / s.sw);
    if (det > 0.25 * s.sw * s.sw) step = {-(ayy * s.sx - axy * s.sy) / det, -(axx * s.sy - axy * s.sx) / det};
    const cv::Point2d next = c + step;
    const double wx = next.x - start.x, wy = next.y - start.y;
    if (!(wx * wx + wy * wy <= dWander * dWander)) return done(start);
    c = next;
    if (step.x * step.x + step.y * step.y < kCentreTolerance * kCentreTolerance) break;
  }
  return done(c);
}

double CPatch::Sum(cv::Point2d c, double r, CApertureCell* pCell, const SLumaPlane& bg, std::int32_t* pClipped) {
  const double fx = c.x - m_x0, fy = c.y - m_y0, b0 = bg.At(c.x, c.y);
  double sum = 0.0;
  std::int32_t nClipped = 0;
  // The pixels whose square may meet the circle.
  const int j0 = std::max(0, CeilInt(fy - r - 0.5)), j1 = std::min(m_nSide - 1, FloorInt(fy + r + 0.5));
  const int i0 = std::max(0, CeilInt(fx - r - 0.5)), i1 = std::min(m_nSide - 1, FloorInt(fx + r + 0.5));
  m_rows.Reset(r, i0 - fx, std::max(0, i1 - i0 + 1));
  m_w.resize(static_cast<size_t>(std::max(0, i1 - i0 + 1)));
  for (int j = j0; j <= j1 && i0 <= i1; ++j) {
    const double dy = j - fy, byy = bg.by * dy, ady = std::fabs(dy);
    const float* v = Row(j);
    m_rows.Row(dy);
    auto add = [&](int i, double w) {
      if (pCell != nullptr) w = pCell->Weight(m_x0 + i, m_y0 + j, w);
      if (!(w > 0.0)) return;
      sum += w * (v[i] - (b0 + bg.bx * (i - fx) + byy));
      nClipped += Full(j, i) ? 1 : 0;
    };
    // Squares that meet the circle, and those wholly inside (weight 1,
    // taken as one run without a cell), from the roots, each end held to
    // the exact test.
    const int lo = std::max(i0, m_lo[static_cast<size_t>(j)]), hi = std::min(i1, m_hi[static_cast<size_t>(j)]);
    const double yNear = std::max(0.0, ady - 0.5), yFar = ady + 0.5;
    const double hMeet = std::sqrt(std::max(0.0, r * r - yNear * yNear)) + 0.5;
    SSpan meet{std::max(lo, CeilInt(fx - hMeet)), std::min(hi, FloorInt(fx + hMeet))};
    while (meet.a <= meet.b && m_rows.Outside(meet.a - i0)) ++meet.a;
    while (meet.b >= meet.a && m_rows.Outside(meet.b - i0)) --meet.b;
    SSpan inside{meet.b + 1, meet.b};
    if (yFar < r) {
      const double hIn = std::sqrt(r * r - yFar * yFar) - 0.5;
      inside = {std::max(meet.a, CeilInt(fx - hIn)), std::min(meet.b, FloorInt(fx + hIn))};
      while (inside.a <= inside.b && !m_rows.Inside(inside.a - i0)) ++inside.a;
      while (inside.b >= inside.a && !m_rows.Inside(inside.b - i0)) --inside.b;
      if (inside.b < inside.a) inside = {meet.b + 1, meet.b};
    }
    m_rows.Areas(meet.a - i0, inside.a - i0, m_w.data());
    for (int i = meet.a; i < inside.a; ++i) add(i, m_w[static_cast<size_t>(i - meet.a)]);
    if (pCell != nullptr) {
      for (int i = inside.a; i <= inside.b; ++i) add(i, 1.0);
    } else if (inside.a <= inside.b) {
      const SRunSums s = Run(j, inside.a, inside.b, fx);
      sum += s.sv - s.n * (b0 + byy) - bg.bx * s.sdx;
      nClipped += s.nFull;
    }
    m_rows.Areas(inside.b + 1 - i0, meet.b + 1 - i0, m_w.data());
    for (int i = inside.b + 1; i <= meet.b; ++i) add(i, m_w[static_cast<size_t>(i - inside.b - 1)]);
  }
  *pClipped = nClipped;
  return sum;
}

}  // namespace measure
