#include "measure/CircleOverlap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace measure {
namespace {

// The integral of sqrt(r^2 - x^2) from 0 to x, |x| <= r.
double ArcPrimitive(double r, double x) {
  const double t = std::clamp(x / r, -1.0, 1.0);
  return 0.5 * (x * std::sqrt(std::max(0.0, r * r - x * x)) + r * r * std::asin(t));
}

SCircleCut CutAt(double r, double y) {
  SCircleCut cut;
  cut.y = y;
  cut.bCuts = std::fabs(y) < r;
  if (!cut.bCuts) return cut;
  cut.x = std::sqrt(r * r - y * y);
  cut.primRight = ArcPrimitive(r, cut.x);
  cut.primLeft = -cut.primRight;  // the primitive is odd
  return cut;
}

// The area of the circle of radius r around the origin left of x and below
// the line of cut; px is the arc primitive at x held to [-r, r], pl the
// one at -r. Column by column the circle spans [-s, s], s =
// sqrt(r^2 - x^2): below a line at y >= 0 that is 2 s where s < y and
// y + s between the cuts; below a line at y < 0 only y + s between them.
double CornerArea(double r, double x, double px, double pl, const SCircleCut& cut) {
  if (!cut.bCuts) return cut.y >= r ? 2.0 * (px - pl) : 0.0;
  const double xr = std::clamp(x, -r, r), y = cut.y, xc = cut.x;
  double g = 0.0;
  if (y >= 0.0) g = 2.0 * ((xr <= -xc ? px : cut.primLeft) - pl);
  if (xr > -xc) g += y * (std::min(xr, xc) + xc) + (xr <= xc ? px : cut.primRight) - cut.primLeft;
  if (y >= 0.0 && xr > xc) g += 2.0 * (px - cut.primRight);
  return g;
}

double Cross(const SVertex& p, const SVertex& q) { return p.x * q.y - p.y * q.x; }

// The signed area of the triangle (origin, p, q) inside the circle of
// radius r: the segment p-q is cut where it crosses the circle; a piece
// inside adds its triangle, a piece outside the circle's sector.
double TriangleOverlap(double r, const SVertex& p, const SVertex& q) {
  const double dx = q.x - p.x, dy = q.y - p.y;
  const double a = dx * dx + dy * dy, b = p.x * dx + p.y * dy, c = p.x * p.x + p.y * p.y - r * r;
  auto sector = [&](const SVertex& u, const SVertex& w) {
    return 0.5 * r * r * std::atan2(Cross(u, w), u.x * w.x + u.y * w.y);
  };
  const double disc = b * b - a * c;
  if (!(a > 0.0) || disc <= 0.0) return c < 0.0 ? 0.5 * Cross(p, q) : sector(p, q);
  // The segment's parameters where it meets the circle, in [0, 1].
  const double root = std::sqrt(disc);
  const double t0 = std::clamp((-b - root) / a, 0.0, 1.0), t1 = std::clamp((-b + root) / a, 0.0, 1.0);
  const SVertex m0{p.x + t0 * dx, p.y + t0 * dy}, m1{p.x + t1 * dx, p.y + t1 * dy};
  return sector(p, m0) + 0.5 * Cross(m0, m1) + sector(m1, q);
}

}  // namespace

double CircleRectOverlap(double r, double x0, double y0, double x1, double y1) {
  if (!(r > 0.0) || !(x0 < x1) || !(y0 < y1)) return 0.0;
  const SCircleCut bottom = CutAt(r, y0), top = CutAt(r, y1);
  const double pl = ArcPrimitive(r, -r);
  const double p0 = ArcPrimitive(r, std::clamp(x0, -r, r)), p1 = ArcPrimitive(r, std::clamp(x1, -r, r));
  return CornerArea(r, x1, p1, pl, top) - CornerArea(r, x0, p0, pl, top) - CornerArea(r, x1, p1, pl, bottom) +
         CornerArea(r, x0, p0, pl, bottom);
}

double PixelOverlap(double dx, double dy, double r) {
  const double d2 = dx * dx + dy * dy;
  const double dIn = r - kPixelHalfDiagonal, dOut = r + kPixelHalfDiagonal;
  if (dIn >= 0.0 && d2 <= dIn * dIn) return 1.0;
  if (d2 >= dOut * dOut) return 0.0;
  return CircleRectOverlap(r, dx - 0.5, dy - 0.5, dx + 0.5, dy + 0.5);
}

double CirclePolygonOverlap(double r, const SVertex* v, std::int32_t n) {
  if (!(r > 0.0) || n < 3) return 0.0;
  double area = 0.0;
  for (std::int32_t i = 0; i < n; ++i) area += TriangleOverlap(r, v[i], v[(i + 1) % n]);
  return std::fabs(area);
}

std::int32_t ClipToHalfPlane(const SVertex* v, std::int32_t n, double a, double b, double c,
                             SVertex* pOut) {
  std::int32_t m = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const SVertex& p = v[i];
    const SVertex& q = v[(i + 1) % n];
    const double sp = a * p.x + b * p.y - c, sq = a * q.x + b * q.y - c;
    if (sp < 0.0) pOut[m++] = p;
    // An edge that crosses the line adds the crossing.
    if ((sp < 0.0) != (sq < 0.0)) {
      const double t = sp / (sp - sq);
      pOut[m++] = {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
    }
  }
  return m;
}

void CCircleRows::Reset(double r, double x0, std::int32_t n) {
  m_r = r;
  m_x0 = x0;
  m_n = std::max(0, n);
  m_primLeft = ArcPrimitive(r, -r);
  m_lines.assign(static_cast<size_t>(m_n) + 1, std::numeric_limits<double>::quiet_NaN());
  m_topArea.assign(static_cast<size_t>(m_n) + 1, SCorner{-1, 0.0});
  m_bRow = false;
  m_nRow = 0;
}

void CCircleRows::Row(double dy) {
  const double y0 = dy - 0.5, y1 = dy + 0.5;
  // A row's lower side is the upper side of the row before it.
  const bool bShared = m_bRow && m_top.y == y0;
  m_bottom = bShared ? m_top : CutAt(m_r, y0);
  m_top = CutAt(m_r, y1);
  m_bRow = true;
  m_nRow += bShared ? 1 : 2;
  m_dy = dy;
}

double CCircleRows::Line(std::int32_t k) {
  double& prim = m_lines[static_cast<size_t>(k)];
  if (std::isnan(prim)) prim = ArcPrimitive(m_r, std::clamp(m_x0 - 0.5 + k, -m_r, m_r));
  return prim;
}

double CCircleRows::Corners(std::int32_t k) {
  const double x = m_x0 - 0.5 + k, p = Line(k);
  SCorner& corner = m_topArea[static_cast<size_t>(k)];
  // Below the row's lower side is what lay below the last row's upper one.
  const double below = corner.nRow == m_nRow - 1 ? corner.area : CornerArea(m_r, x, p, m_primLeft, m_bottom);
  corner = {m_nRow, CornerArea(m_r, x, p, m_primLeft, m_top)};
  return corner.area - below;
}

void CCircleRows::Areas(std::int32_t k0, std::int32_t k1, double* pAreas) {
  // Neighbours share a column line: each line's corners are taken once.
  double left = k0 < k1 ? Corners(k0) : 0.0;
  for (std::int32_t k = k0; k < k1; ++k) {
    const double right = Corners(k + 1);
    pAreas[k - k0] = right - left;
    left = right;
  }
}

bool CCircleRows::Inside(std::int32_t k) const {
  const double x = std::fabs(m_x0 + k) + 0.5, y = std::fabs(m_dy) + 0.5;
  return x * x + y * y <= m_r * m_r;
}

bool CCircleRows::Outside(std::int32_t k) const {
  const double x = std::max(0.0, std::fabs(m_x0 + k) - 0.5), y = std::max(0.0, std::fabs(m_dy) - 0.5);
  return x * x + y * y >= m_r * m_r;
}

}  // namespace measure
