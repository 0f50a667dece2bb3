// Points in the cells of a regular grid.
#include "imageprocess/PointBuckets.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct SRange {
  double dLow = 0.0, dHigh = 0.0;
  double Width() const { return dHigh - dLow; }
};

// From the smallest to the largest finite value, but reaching at most an
// eighth of the central spread beyond the central 15/16, so that a few far
// strays do not stretch the cells. Values already in order (a coordinate of
// points in its own order list) are read off instead of selected; the cells
// depend on the values only, so where two equal ones differ, as -0 and 0,
// either places every point alike.
SRange BulkRange(std::vector<float> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](float f) { return !std::isfinite(f); }), v.end());
  if (v.empty()) return {};
  const size_t k = v.size() / 32;
  const size_t kHigh = v.size() - 1 - k;
  double dMin = v.front(), dMax = v.back();
  if (!std::is_sorted(v.begin(), v.end())) {
    const auto [pMin, pMax] = std::minmax_element(v.begin(), v.end());
    dMin = *pMin;
    dMax = *pMax;
    const auto kth = v.begin() + static_cast<std::ptrdiff_t>(k);
    std::nth_element(v.begin(), kth, v.end());
    // Everything past the k-th is at least as large: the kHigh-th is there.
    if (kHigh > k) std::nth_element(kth + 1, v.begin() + static_cast<std::ptrdiff_t>(kHigh), v.end());
  }
  const double dLow = v[k];
  const double dHigh = v[kHigh];
  const double dPad = (dHigh - dLow) / 8.0;
  return {std::max(dMin, dLow - dPad), std::min(dMax, dHigh + dPad)};
}

// Cells along an axis of width w when the other axis is wOther wide, for
// about n cells in all.
std::int32_t CellsAlong(double w, double wOther, std::int32_t n) {
  if (!(w > 0.0)) return 1;
  if (!(wOther > 0.0)) return n;
  const double d = std::sqrt(static_cast<double>(n) * (w / wOther));
  return d >= n ? n : std::max(1, static_cast<std::int32_t>(d + 0.5));
}

}  // namespace

// A cell is kept well above the coordinates' rounding steps (and at least
// 1/1024 wide), so that the cell of a value is exact to far less than a
// cell and squared cell sizes stay clear of underflow.
void CPointBuckets::Span(SAxis& axis, double dLow, double dHigh, std::int32_t nCells) {
  const double w = dHigh - dLow;
  const double dFinest = std::max(1e-6 * std::max(std::fabs(dLow), std::fabs(dHigh)), 1.0 / 1024);
  if (std::isfinite(w)) nCells = static_cast<std::int32_t>(std::min<double>(nCells, w / dFinest));
  axis.dOrigin = dLow;
  if (!std::isfinite(w) || !(w > 0.0) || nCells <= 1) return;
  axis.nCells = nCells;
  axis.dScale = nCells / w;
  axis.dSize = w / nCells;
}

CPointBuckets::CPointBuckets(const std::vector<cv::Point2f>& pts) {
  const std::int32_t n = static_cast<std::int32_t>(pts.size());
  std::vector<float> xs(pts.size()), ys(pts.size());
  for (size_t i = 0; i < pts.size(); ++i) {
    xs[i] = pts[i].x;
    ys[i] = pts[i].y;
  }
  const SRange rx = BulkRange(std::move(xs)), ry = BulkRange(std::move(ys));
  const std::int32_t nCols = CellsAlong(rx.Width(), ry.Width(), std::max(1, n));
  Span(m_x, rx.dLow, rx.dHigh, nCols);
  Span(m_y, ry.dLow, ry.dHigh, std::max(1, std::max(1, n) / m_x.nCells));

  const size_t nCells = static_cast<size_t>(Cols()) * static_cast<size_t>(Rows());
  m_first.assign(nCells + 1, 0);
  m_count.assign(nCells, 0);
  m_cell.resize(pts.size());
  m_slot.resize(pts.size());
  m_ids.resize(pts.size());
  for (std::int32_t i = 0; i < n; ++i) {
    m_cell[i] = Row(pts[i].y) * Cols() + Col(pts[i].x);
    ++m_count[static_cast<size_t>(m_cell[i])];
  }
  for (size_t c = 0; c < nCells; ++c) m_first[c + 1] = m_first[c] + m_count[c];
  std::vector<std::int32_t> fill(m_first.begin(), m_first.end() - 1);
  for (std::int32_t i = 0; i < n; ++i) {
    m_slot[i] = fill[static_cast<size_t>(m_cell[i])]++;
    m_ids[static_cast<size_t>(m_slot[i])] = i;
  }
}

void CPointBuckets::Remove(std::int32_t id) {
  const std::int32_t cell = m_cell[static_cast<size_t>(id)];
  const std::int32_t last = m_first[static_cast<size_t>(cell)] + --m_count[static_cast<size_t>(cell)];
  const std::int32_t moved = m_ids[static_cast<size_t>(last)];
  m_ids[static_cast<size_t>(m_slot[static_cast<size_t>(id)])] = moved;
  m_slot[static_cast<size_t>(moved)] = m_slot[static_cast<size_t>(id)];
}

// A point more than r columns away from column c0 lies more than r cell
// widths away in x, wherever in their cells both points are; border cells
// included, as clamping only moves a point farther out. Rows likewise.
double CPointBuckets::Reach(std::int32_t c0, std::int32_t r0, std::int32_t r) const {
  const double kAll = std::numeric_limits<double>::infinity();
  const bool bAllCols = c0 - r <= 0 && c0 + r >= Cols() - 1;
  const bool bAllRows = r0 - r <= 0 && r0 + r >= Rows() - 1;
  return std::min(bAllCols ? kAll : r * m_x.dSize, bAllRows ? kAll : r * m_y.dSize);
}
