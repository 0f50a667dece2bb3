// The removal of isolated spots with the neighbour search that walks every
// position of each window. Kept for the tests only, as the standard the
// product is compared with.
#include "tests/detect/SpotCleanupReference.h"

#include <algorithm>
#include <cmath>

#include "imageprocess/Select.h"
#include "imageprocess/SpotSet.h"
#include "support/SpotOrderReference.h"

namespace detectref {
namespace {

// Squared distance, the sum rounded to single precision.
float SquaredDistance(const cv::Point2f& a, const cv::Point2f& b) {
  float dx = a.x - b.x;
  float dy = a.y - b.y;
  return static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
}

}  // namespace

// Nearest neighbour of every position of order among the h positions before
// it and the h - 1 after it; the marker where the window holds no other spot.
// The root, rounded to single precision, is taken once of the smallest sum:
// rounding keeps the order, so this is the smallest of the rounded roots.
std::vector<float> NearestInWindow(const CProcessState& s, const IndexList& order,
                                   std::int32_t h) {
  const float kMarker = static_cast<float>(kNoLedValue);
  std::int32_t n = static_cast<std::int32_t>(order.size());
  std::vector<float> d(static_cast<size_t>(n), kMarker);
  std::vector<cv::Point2f> pts(static_cast<size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) pts[i] = s.m_arrSpots[static_cast<size_t>(order[i])]->ptPos;
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t lo = std::max(0, i - h);
    std::int32_t hi = std::min(i + h, n);
    bool found = false;
    float best = 0.0f;
    for (std::int32_t j = lo; j < hi; ++j) {
      if (j == i) continue;
      float sq = SquaredDistance(pts[i], pts[j]);
      if (!found || sq < best) best = sq;
      found = true;
    }
    if (found) d[i] = std::min(kMarker, static_cast<float>(std::sqrt(static_cast<double>(best))));
  }
  return d;
}

HRESULT RemoveIsolatedSpots(CProcessState& s) {
  std::int32_t n = static_cast<std::int32_t>(s.m_arrSpots.size());
  if (n <= 4) return S_OK;
  spotorderref::BuildSpotOrders(s);
  std::vector<float> dx = NearestInWindow(s, s.m_arrXOrder, 2 * s.m_nRows);
  std::vector<float> dy = NearestInWindow(s, s.m_arrYOrder, 2 * s.m_nCols);

  float mx = SelectKthLargest(static_cast<const float*>(dx.data()), n, n / 2);
  float my = SelectKthLargest(static_cast<const float*>(dy.data()), n, n / 2);
  float pitch = static_cast<float>((static_cast<double>(mx) + my) * 0.5);
  double threshold = 1.5 * pitch;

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

}  // namespace detectref
