// The removal of isolated spots.
#include "detect/SpotCleanup.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "imageprocess/PointBuckets.h"
#include "imageprocess/RowBands.h"
#include "imageprocess/Select.h"
#include "imageprocess/SpotSet.h"

namespace detect {
namespace {

// Squared distance, the sum rounded to single precision.
float SquaredDistance(const cv::Point2f& a, const cv::Point2f& b) {
  float dx = a.x - b.x;
  float dy = a.y - b.y;
  return static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
}

// Smallest squared distance from position i to the positions lo..hi-1 other
// than i, walking them all; false when there is none.
bool WalkWindow(const std::vector<cv::Point2f>& pts, std::int32_t i, std::int32_t lo,
                std::int32_t hi, float& best) {
  bool found = false;
  for (std::int32_t j = lo; j < hi; ++j) {
    if (j == i) continue;
    const float sq = SquaredDistance(pts[i], pts[j]);
    if (!found || sq < best) best = sq;
    found = true;
  }
  return found;
}

// The points in the cells of a CPointBuckets, each cell's points (place and
// position in the list) side by side, so that a search reads a cell in one
// sweep instead of fetching every point from the list.
class CCellPoints {
 public:
  struct SEntry {
    cv::Point2f p;
    std::int32_t pos;
  };
  CCellPoints(const CPointBuckets& cells, const std::vector<cv::Point2f>& pts) : m_cells(cells) {
    const size_t nCells = static_cast<size_t>(cells.Cols()) * static_cast<size_t>(cells.Rows());
    m_first.reserve(nCells + 1);
    m_entries.reserve(pts.size());
    for (std::int32_t r = 0; r < cells.Rows(); ++r) {
      for (std::int32_t c = 0; c < cells.Cols(); ++c) {
        m_first.push_back(m_entries.size());
        for (std::int32_t j : cells.Points(c, r)) {
          m_entries.push_back({pts[static_cast<size_t>(j)], j});
        }
      }
    }
    m_first.push_back(m_entries.size());
  }
  const CPointBuckets& Cells() const { return m_cells; }
  std::span<const SEntry> In(std::int32_t c, std::int32_t r) const {
    const size_t k =
        static_cast<size_t>(r) * static_cast<size_t>(m_cells.Cols()) + static_cast<size_t>(c);
    return {m_entries.data() + m_first[k], m_first[k + 1] - m_first[k]};
  }

 private:
  const CPointBuckets& m_cells;
  std::vector<size_t> m_first;
  std::vector<SEntry> m_entries;
};

// The same minimum found through the cells, ring by ring around the cell of
// position i, until no point beyond the rings can come closer. A search
// that costs more than the window's own walk ends with the walk.
bool SearchCells(const CCellPoints& points, const std::vector<cv::Point2f>& pts, std::int32_t i,
                 std::int32_t lo, std::int32_t hi, float& best) {
  const CPointBuckets& cells = points.Cells();
  const cv::Point2f at = pts[static_cast<size_t>(i)];
  const std::int32_t c0 = cells.Col(at.x), r0 = cells.Row(at.y);
  const long long nBudget = 2LL * (hi - lo) + 8;
  long long nCost = 0;
  bool found = false;
  auto visit = [&](std::int32_t c, std::int32_t r) {
    ++nCost;
    for (const CCellPoints::SEntry& e : points.In(c, r)) {
      ++nCost;
      if (e.pos < lo || e.pos >= hi || e.pos == i) continue;
      const float sq = SquaredDistance(at, e.p);
      if (!found || sq < best) best = sq;
      found = true;
    }
  };
  for (std::int32_t r = 0;; ++r) {
    cells.ForRing(c0, r0, r, visit);
    if (nCost > nBudget) return WalkWindow(pts, i, lo, hi, best);
    const double dReach = cells.Reach(c0, r0, r);
    if (std::isinf(dReach)) return found;
    // A point beyond the rings lies at least dReach away; the margin covers
    // the rounding of the squared distance.
    if (found && dReach * dReach * (1.0 - 1e-5) > best) return found;
  }
}

}  // namespace

// Nearest neighbour of every position of order among the h positions before
// it and the h - 1 after it; the marker where the window holds no other spot.
// The root, rounded to single precision, is taken once of the smallest sum:
// rounding keeps the order, so this is the smallest of the rounded roots.
// The smallest sum does not depend on the order the window is searched in.
std::vector<float> NearestInWindow(const std::vector<cv::Point2f>& bySpot, const IndexList& order,
                                   std::int32_t h) {
  const float kMarker = static_cast<float>(kNoLedValue);
  std::int32_t n = static_cast<std::int32_t>(order.size());
  std::vector<float> d(static_cast<size_t>(n), kMarker);
  const std::vector<cv::Point2f> pts = spotset::PositionsInOrder(bySpot, order);
  const CPointBuckets cells(pts);
  const CCellPoints points(cells, pts);
  // Each position's search reads only the cells: the rows of cells share
  // out over the worker threads, and neighbouring searches read the same
  // cells one after the other.
  ForEachRowBand(cells.Rows(), [&](int r0, int r1) {
    for (std::int32_t r = r0; r < r1; ++r) {
      for (std::int32_t c = 0; c < cells.Cols(); ++c) {
        for (const CCellPoints::SEntry& e : points.In(c, r)) {
          const std::int32_t i = e.pos;
          const std::int32_t lo = std::max(0, i - h);
          const std::int32_t hi = std::min(i + h, n);
          float best = 0.0f;
          if (SearchCells(points, pts, i, lo, hi, best)) {
            d[static_cast<size_t>(i)] =
                std::min(kMarker, static_cast<float>(std::sqrt(static_cast<double>(best))));
          }
        }
      }
    }
  });
  return d;
}

HRESULT RemoveIsolatedSpots(CProcessState& s) {
  std::int32_t n = static_cast<std::int32_t>(s.m_arrSpots.size());
  if (n <= 4) return S_OK;
  std::vector<cv::Point2f> bySpot;
  spotset::BuildSpotOrders(s, &bySpot);
  std::vector<float> dx = NearestInWindow(bySpot, s.m_arrXOrder, 2 * s.m_nRows);
  std::vector<float> dy = NearestInWindow(bySpot, s.m_arrYOrder, 2 * s.m_nCols);

  float mx = SelectKthLargest(static_cast<const float*>(dx.data()), n, n / 2);
  float my = SelectKthLargest(static_cast<const float*>(dy.data()), n, n / 2);
  float pitch = static_cast<float>((static_cast<double>(mx) + my) * 0.5);
  double threshold = 1.5 * pitch;
  // Kept for the record only while positions are image pixels; a median
  // that is the no-neighbour marker is no estimate.
  if (!s.m_bGridUnits && pitch > 0.0f && pitch < static_cast<float>(kNoLedValue)) {
    s.m_fPitchPixels = pitch;
  }

  std::vector<char> isolatedInY(static_cast<size_t>(n), 0);
  for (std::int32_t i = 0; i < n; ++i) {
    if (dy[i] > threshold) isolatedInY[s.m_arrYOrder[i]] = 1;
  }
  IndexList remove;
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t spot = s.m_arrXOrder[i];
    if (dx[i] > threshold && isolatedInY[spot]) {
      remove.push_back(spot);
      isolatedInY[spot] = 0;  // each spot at most once
    }
  }
  return spotset::RemoveSpots(s, remove);
}

}  // namespace detect
