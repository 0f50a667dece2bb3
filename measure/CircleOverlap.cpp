#include "measure/CircleOverlap.h"

#include <algorithm>
#include <cmath>

namespace measure {
namespace {

// The integral of sqrt(r^2 - x^2) from 0 to x, |x| <= r.
double ArcPrimitive(double r, double x) {
  const double t = std::clamp(x / r, -1.0, 1.0);
  return 0.5 * (x * std::sqrt(std::max(0.0, r * r - x * x)) + r * r * std::asin(t));
}

// The circle of radius r around the origin cut to the band y0 <= y <= y1:
// the covered area left of any x. Between the cuts the band's upper and
// lower bounds are each either a band side or the circle, so the area is
// the prefix up to the cut plus one analytic piece.
class CBand {
 public:
  CBand(double r, double y0, double y1) : m_r(r), m_y0(y0), m_y1(y1) {
    if (!(r > 0.0) || !(y0 < y1)) return;
    m_cuts[m_n++] = -r;
    for (const double y : {y0, y1}) {
      if (!(std::fabs(y) < r)) continue;
      const double x = std::sqrt(r * r - y * y);
      m_cuts[m_n++] = -x;
      m_cuts[m_n++] = x;
    }
    m_cuts[m_n++] = r;
    // At most six cuts: an insertion sort.
    for (int i = 1; i < m_n; ++i) {
      for (int j = i; j > 0 && m_cuts[j] < m_cuts[j - 1]; --j) std::swap(m_cuts[j], m_cuts[j - 1]);
    }
    m_prefix[0] = 0.0;
    for (int i = 0; i < m_n; ++i) m_prim[i] = ArcPrimitive(r, m_cuts[i]);
    for (int i = 0; i + 1 < m_n; ++i) {
      // At the middle a band side that only touches the circle equals it.
      const double m = 0.5 * (m_cuts[i] + m_cuts[i + 1]), s = std::sqrt(std::max(0.0, r * r - m * m));
      m_bTopArc[i] = s <= y1;
      m_bBottomArc[i] = -s >= y0;
      m_bEmpty[i] = !(m_cuts[i + 1] > m_cuts[i]) || (m_bTopArc[i] ? s : y1) <= (m_bBottomArc[i] ? -s : y0);
    }
    for (int i = 0; i + 1 < m_n; ++i) m_prefix[i + 1] = m_prefix[i] + Piece(i, m_cuts[i + 1], i + 1);
  }

  double Area(double x) const {
    if (m_n == 0 || !(x > m_cuts[0])) return 0.0;
    if (x >= m_cuts[m_n - 1]) return m_prefix[m_n - 1];
    int i = 0;
    while (x >= m_cuts[i + 1]) ++i;
    return m_prefix[i] + Piece(i, x, -1);
  }

 private:
  // The area from cut i to x (within the next cut); the arc primitive at x
  // is m_prim[nCutAtX], or computed when nCutAtX is negative.
  double Piece(int i, double x, int nCutAtX) const {
    const double u = m_cuts[i];
    if (m_bEmpty[i] || !(x > u)) return 0.0;
    const bool bTopArc = m_bTopArc[i], bBottomArc = m_bBottomArc[i];
    if (!bTopArc && !bBottomArc) return (m_y1 - m_y0) * (x - u);
    const double arc = (nCutAtX >= 0 ? m_prim[nCutAtX] : ArcPrimitive(m_r, x)) - m_prim[i];
    return (bTopArc ? arc : m_y1 * (x - u)) + (bBottomArc ? arc : -m_y0 * (x - u));
  }

  double m_r, m_y0, m_y1;
  int m_n = 0;
  double m_cuts[6] = {}, m_prim[6] = {}, m_prefix[6] = {};
  bool m_bTopArc[6] = {}, m_bBottomArc[6] = {}, m_bEmpty[6] = {};
};

}  // namespace

double CircleRectOverlap(double r, double x0, double y0, double x1, double y1) {
  if (!(x0 < x1)) return 0.0;
  const CBand band(r, y0, y1);
  return band.Area(x1) - band.Area(x0);
}

void RowOverlaps(double r, double dy, double x0, std::int32_t n, double* pWeights) {
  const CBand band(r, dy - 0.5, dy + 0.5);
  // Pixels whose square lies wholly inside the circle weigh 1 without the
  // band's area; a pixel at the edge of that run is computed all the same.
  const double yFar = std::fabs(dy) + 0.5;
  const double dInside = yFar < r ? std::sqrt(r * r - yFar * yFar) - 0.5 : -1.0;
  double left = band.Area(x0 - 0.5);
  bool bLeftKnown = true;
  for (std::int32_t i = 0; i < n; ++i) {
    const double x = x0 + i;
    if (std::fabs(x) < dInside) {
      pWeights[i] = 1.0;
      bLeftKnown = false;
      continue;
    }
    if (!bLeftKnown) left = band.Area(x - 0.5);
    const double right = band.Area(x + 0.5);
    pWeights[i] = right - left;
    left = right;
    bLeftKnown = true;
  }
}

double PixelOverlap(double dx, double dy, double r) {
  const double d2 = dx * dx + dy * dy;
  const double dIn = r - kPixelHalfDiagonal, dOut = r + kPixelHalfDiagonal;
  if (dIn >= 0.0 && d2 <= dIn * dIn) return 1.0;
  if (d2 >= dOut * dOut) return 0.0;
  return CircleRectOverlap(r, dx - 0.5, dy - 0.5, dx + 0.5, dy + 0.5);
}

}  // namespace measure
