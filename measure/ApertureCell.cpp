/*
 * Cuts a pixel's area inside a circle down to the part on its own spot's side of the borders with
 * other spots. Reset must run before Weight: it keeps the borders that can matter and sizes the
 * buffers Weight clips in.
 */
#include "measure/ApertureCell.h"

#include <cmath>

namespace measure {

void CApertureCell::Reset(cv::Point2d own, const std::vector<cv::Point2d>& sites, cv::Point2d centre,
                          double r) {
  m_centre = centre;
  m_r = r;
  m_borders.clear();
  for (const cv::Point2d& q : sites) {
    // The perpendicular bisector of own and q, through their midpoint.
    const double a = q.x - own.x, b = q.y - own.y;
    // Measured from centre, not own: own (0, 0), q (4, 0) and centre (0.5, 0) give a = 4, c = 6, a
    // border 6 / 4 = 1.5 away.
    const double c = a * (0.5 * (own.x + q.x) - centre.x) + b * (0.5 * (own.y + q.y) - centre.y);
    const double len = std::sqrt(a * a + b * b);
    // A site equal to own has no bisector and drops out here too.
    if (!(len > 0.0) || c >= len * (r + kPixelHalfDiagonal)) continue;  // beyond every pixel it covers
    m_borders.push_back({a, b, c, 0.5 * (std::fabs(a) + std::fabs(b))});
  }
  // Clipping a convex polygon by a half-plane adds at most one vertex, so the square's four plus
  // one per border suffice.
  m_poly.resize(4 + m_borders.size());
  m_next.resize(4 + m_borders.size());
}

double CApertureCell::Weight(double x, double y, double wCircle) {
  if (m_borders.empty() || !(wCircle > 0.0)) return wCircle;
  const double px = x - m_centre.x, py = y - m_centre.y;
  m_cutting.clear();
  for (const SBorder& h : m_borders) {
    const double s = h.a * px + h.b * py - h.c;
    if (s - h.ext >= 0.0) return 0.0;  // the whole square lies beyond
    if (s + h.ext > 0.0) m_cutting.push_back(&h);
  }
  if (m_cutting.empty()) return wCircle;
  std::int32_t n = 4;
  m_poly[0] = {px - 0.5, py - 0.5};
  m_poly[1] = {px + 0.5, py - 0.5};
  m_poly[2] = {px + 0.5, py + 0.5};
  m_poly[3] = {px - 0.5, py + 0.5};
  for (const SBorder* h : m_cutting) {
    n = ClipToHalfPlane(m_poly.data(), n, h->a, h->b, h->c, m_next.data());
    m_poly.swap(m_next);
    if (n < 3) return 0.0;
  }
  return CirclePolygonOverlap(m_r, m_poly.data(), n);
}

}  // namespace measure
