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
  cut.primLeft = ArcPrimitive(r, -cut.x);
  cut.primRight = ArcPrimitive(r, cut.x);
  return cut;
}

// The circle of radius r around the origin cut to the band y0 <= y <= y1:
// the covered area left of any x. Between the cuts the band's upper and
// lower bounds are each either a band side or the circle, so the area is
// the prefix up to the cut plus one analytic piece.
class CBand {
 public:
  CBand(double r, double y0, double y1)
      : CBand(r, CutAt(r, y0), CutAt(r, y1), ArcPrimitive(r, -r), ArcPrimitive(r, r)) {}
  // The band between the lines of two cuts; primLeft and primRight are the
  // arc primitives at -r and r.
  CBand(double r, const SCircleCut& bottom, const SCircleCut& top, double primLeft, double primRight)
      : m_r(r), m_y0(bottom.y), m_y1(top.y) {
    if (!(r > 0.0) || !(m_y0 < m_y1)) return;
    Add(-r, primLeft);
    for (const SCircleCut* cut : {&bottom, &top}) {
      if (!cut->bCuts) continue;
      Add(-cut->x, cut->primLeft);
      Add(cut->x, cut->primRight);
    }
    Add(r, primRight);
    // At most six cuts: an insertion sort; a primitive follows its cut.
    for (int i = 1; i < m_n; ++i) {
      for (int j = i; j > 0 && m_cuts[j] < m_cuts[j - 1]; --j) {
        std::swap(m_cuts[j], m_cuts[j - 1]);
        std::swap(m_prim[j], m_prim[j - 1]);
      }
    }
    for (int i = 0; i + 1 < m_n; ++i) {
      // At the middle a band side that only touches the circle equals it.
      const double m = 0.5 * (m_cuts[i] + m_cuts[i + 1]), s = std::sqrt(std::max(0.0, r * r - m * m));
      m_bTopArc[i] = s <= m_y1;
      m_bBottomArc[i] = -s >= m_y0;
      m_bEmpty[i] = !(m_cuts[i + 1] > m_cuts[i]) || (m_bTopArc[i] ? s : m_y1) <= (m_bBottomArc[i] ? -s : m_y0);
    }
    m_prefix[0] = 0.0;
    for (int i = 0; i + 1 < m_n; ++i) {
      m_prefix[i + 1] = m_prefix[i] + Piece(i, m_cuts[i + 1], [&] { return m_prim[i + 1]; });
    }
  }

  double Area(double x) const {
    return Area(x, [&] { return ArcPrimitive(m_r, x); });
  }
  // The same with prim() giving the arc primitive at x, asked only when the
  // area needs it.
  template <class Prim>
  double Area(double x, Prim&& prim) const {
    if (m_n == 0 || !(x > m_cuts[0])) return 0.0;
    if (x >= m_cuts[m_n - 1]) return m_prefix[m_n - 1];
    int i = 0;
    while (x >= m_cuts[i + 1]) ++i;
    return m_prefix[i] + Piece(i, x, prim);
  }

 private:
  void Add(double cut, double prim) {
    m_cuts[m_n] = cut;
    m_prim[m_n] = prim;
    ++m_n;
  }
  // The area from cut i to x (within the next cut).
  template <class Prim>
  double Piece(int i, double x, Prim&& prim) const {
    const double u = m_cuts[i];
    if (m_bEmpty[i] || !(x > u)) return 0.0;
    const bool bTopArc = m_bTopArc[i], bBottomArc = m_bBottomArc[i];
    if (!bTopArc && !bBottomArc) return (m_y1 - m_y0) * (x - u);
    const double arc = prim() - m_prim[i];
    return (bTopArc ? arc : m_y1 * (x - u)) + (bBottomArc ? arc : -m_y0 * (x - u));
  }

  double m_r, m_y0, m_y1;
  int m_n = 0;
  double m_cuts[6] = {}, m_prim[6] = {}, m_prefix[6] = {};
  bool m_bTopArc[6] = {}, m_bBottomArc[6] = {}, m_bEmpty[6] = {};
};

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
  if (!(x0 < x1)) return 0.0;
  const CBand band(r, y0, y1);
  return band.Area(x1) - band.Area(x0);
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
  m_primRight = ArcPrimitive(r, r);
  m_lines.assign(2 * static_cast<size_t>(m_n) + 2, SLinePrim{std::numeric_limits<double>::quiet_NaN(), 0.0});
  m_bLastTop = false;
}

double CCircleRows::Prim(size_t nSlot, double x) {
  SLinePrim& slot = m_lines[nSlot];
  // The same argument gives the same primitive; a NaN matches nothing.
  if (!(slot.x == x)) slot = {x, ArcPrimitive(m_r, x)};
  return slot.prim;
}

void CCircleRows::Row(double dy, double* pWeights) {
  const double y0 = dy - 0.5, y1 = dy + 0.5;
  // A row's lower side is the upper side of the row before it.
  const SCircleCut bottom = m_bLastTop && m_lastTop.y == y0 ? m_lastTop : CutAt(m_r, y0);
  const SCircleCut top = CutAt(m_r, y1);
  m_lastTop = top;
  m_bLastTop = true;
  const CBand band(m_r, bottom, top, m_primLeft, m_primRight);
  // Pixels whose square lies wholly inside the circle weigh 1 without the
  // band's area; a pixel at the edge of that run is computed all the same.
  // The far side's cut is where |dy| + 0.5 meets the circle.
  const SCircleCut& far = dy >= 0.0 ? top : bottom;
  const double dInside = far.bCuts ? far.x - 0.5 : -1.0;
  // Line k lies left of pixel k; it is reached as the left side of pixel k
  // (slot 2k) or as the right side of pixel k - 1 (slot 2k + 1), whose
  // arguments may differ in the last bit.
  auto area = [&](double x, size_t nSlot) { return band.Area(x, [&] { return Prim(nSlot, x); }); };
  double left = area(m_x0 - 0.5, 0);
  bool bLeftKnown = true;
  for (std::int32_t i = 0; i < m_n; ++i) {
    const double x = m_x0 + i;
    if (std::fabs(x) < dInside) {
      pWeights[i] = 1.0;
      bLeftKnown = false;
      continue;
    }
    const size_t k = static_cast<size_t>(i);
    if (!bLeftKnown) left = area(x - 0.5, 2 * k);
    const double right = area(x + 0.5, 2 * k + 3);
    pWeights[i] = right - left;
    left = right;
    bLeftKnown = true;
  }
}

}  // namespace measure
