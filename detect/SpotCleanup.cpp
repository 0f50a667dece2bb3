// The removal of isolated spots.
#include "detect/SpotCleanup.h"

#include <algorithm>
#include <cmath>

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

// The same minimum found through the cells, ring by ring around the cell of
// position i, until no point beyond the rings can come closer. A search
// that costs more than the window's own walk ends with the walk.
bool SearchCells(const CPointBuckets& cells, const std::vector<cv::Point2f>& pts, std::int32_t i,
                 std::int32_t lo, std::int32_t hi, float& best) {
  const std::int32_t c0 = cells.Col(pts[i].x), r0 = cells.Row(pts[i].y);
  const long long nBudget = 2LL * (hi - lo) + 8;
  long long nCost = 0;
  bool found = false;
  auto visit = [&](std::int32_t c, std::int32_t r) {
    ++nCost;
    for (std::int32_t j : cells.Points(c, r)) {
      ++nCost;
      if (j < lo || j >= hi || j == i) continue;
      const float sq = SquaredDistance(pts[i], pts[j]);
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
std::vector<float> NearestInWindow(const CProcessState& s, const IndexList& order,
                                   std::int32_t h) {
  const float kMarker = static_cast<float>(kNoLedValue);
  std::int32_t n = static_cast<std::int32_t>(order.size());
  std::vector<float> d(static_cast<size_t>(n), kMarker);
  const std::vector<cv::Point2f> pts = spotset::PositionsInOrder(s, order);
  const CPointBuckets cells(pts);
  // Each position's search reads only the cells: the positions share out
  // over the worker threads.
  ForEachRowBand(n, [&](int i0, int i1) {
    for (std::int32_t i = i0; i < i1; ++i) {
      std::int32_t lo = std::max(0, i - h);
      std::int32_t hi = std::min(i + h, n);
      float best = 0.0f;
      if (SearchCells(cells, pts, i, lo, hi, best)) {
        d[i] = std::min(kMarker, static_cast<float>(std::sqrt(static_cast<double>(best))));
      }
    }
  });
  return d;
}

HRESULT RemoveIsolatedSpots(CProcessState& s) {
  std::int32_t n = static_cast<std::int32_t>(s.m_arrSpots.size());
  if (n <= 4) return S_OK;
  spotset::BuildSpotOrders(s);
  std::vector<float> dx = NearestInWindow(s, s.m_arrXOrder, 2 * s.m_nRows);
  std::vector<float> dy = NearestInWindow(s, s.m_arrYOrder, 2 * s.m_nCols);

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
