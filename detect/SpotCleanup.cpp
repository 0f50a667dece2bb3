// Order lists, spot deletion and the removal of isolated spots.
#include "detect/SpotCleanup.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "detect/Select.h"

namespace detect {
namespace {

float Key(const CProcessState& s, std::int32_t e, ESortKey key) {
  const cv::Point2f& p = s.m_arrSpots[static_cast<size_t>(e)]->ptPos;
  return key == ESortKey::X ? p.x : p.y;
}

// Equal keys keep their order here; callers rely on that for short ranges.
void InsertionSort(const CProcessState& s, IndexList& list, std::int32_t first,
                   std::int32_t last, ESortKey key) {
  for (std::int32_t p = first + 1; p <= last; ++p) {
    std::int32_t e = list[p];
    float ke = Key(s, e, key);
    std::int32_t q = p;
    while (q > first && Key(s, list[q - 1], key) > ke) {
      list[q] = list[q - 1];
      --q;
    }
    list[q] = e;
  }
}

// Moves the median of list[first], list[mid], list[last] to first; the
// largest of the three ends at last.
void MedianToFirst(const CProcessState& s, IndexList& list, std::int32_t first,
                   std::int32_t last, ESortKey key) {
  std::int32_t mid = first + (last - first) / 2;
  if (Key(s, list[last], key) < Key(s, list[mid], key)) std::swap(list[mid], list[last]);
  if (Key(s, list[last], key) < Key(s, list[first], key)) std::swap(list[first], list[last]);
  if (Key(s, list[first], key) < Key(s, list[mid], key)) std::swap(list[first], list[mid]);
}

// Partitions around list[first] with a moving hole; returns the pivot's slot.
std::int32_t PartitionAroundFirst(const CProcessState& s, IndexList& list, std::int32_t first,
                                  std::int32_t last, ESortKey key) {
  std::int32_t pivot = list[first];
  float kp = Key(s, pivot, key);
  std::int32_t i = first, j = last;
  do {
    while (i < j && Key(s, list[j], key) >= kp) --j;
    if (i < j) list[i++] = list[j];
    while (i < j && Key(s, list[i], key) < kp) ++i;
    if (i < j) list[j--] = list[i];
  } while (i < j);
  list[i] = pivot;
  return i;
}

// Squared distance, the sum rounded to single precision.
float SquaredDistance(const cv::Point2f& a, const cv::Point2f& b) {
  float dx = a.x - b.x;
  float dy = a.y - b.y;
  return static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
}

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

// Drops the entries named in gone (sorted) and renumbers the rest past them.
void RenumberOrder(IndexList& order, const IndexList& gone) {
  size_t out = 0;
  for (std::int32_t e : order) {
    auto it = std::lower_bound(gone.begin(), gone.end(), e);
    if (it != gone.end() && *it == e) continue;
    order[out++] = e - static_cast<std::int32_t>(it - gone.begin());
  }
  order.resize(out);
}

}  // namespace

HRESULT BuildSpotOrders(CProcessState& s) {
  std::int32_t n = static_cast<std::int32_t>(s.m_arrSpots.size());
  if (n < 1) return E_FAIL;
  s.m_arrXOrder.resize(static_cast<size_t>(n));
  s.m_arrYOrder.resize(static_cast<size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) s.m_arrXOrder[i] = s.m_arrYOrder[i] = i;
  SortSpotOrder(s, s.m_arrXOrder, 0, n - 1, ESortKey::X);
  SortSpotOrder(s, s.m_arrYOrder, 0, n - 1, ESortKey::Y);
  return S_OK;
}

// Quicksort with median-of-three pivots: recursion on the left part, a loop
// on the right part, insertion sort for ranges of ten entries or fewer.
void SortSpotOrder(const CProcessState& s, IndexList& list, std::int32_t first,
                   std::int32_t last, ESortKey key) {
  while (last - first >= 10) {
    MedianToFirst(s, list, first, last, key);
    std::int32_t i = PartitionAroundFirst(s, list, first, last, key);
    SortSpotOrder(s, list, first, i - 1, key);
    first = i + 1;
  }
  InsertionSort(s, list, first, last, key);
}

// The list ends sorted ascending without repetitions. Spots are deleted and
// the order lists renumbered in one pass each; the cancel hook is asked after
// removing repetitions, after sorting and after deleting, which is where a
// one-by-one deletion would ask it last in each stage.
HRESULT RemoveSpots(CProcessState& s, IndexList& list) {
  const size_t nAsked = list.size();
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (nAsked > 1 && s.IsCancelled()) return E_FAIL;
  if (list.size() > 1 && s.IsCancelled()) return E_FAIL;
  if (list.empty()) return S_OK;

  std::int32_t n = static_cast<std::int32_t>(s.m_arrSpots.size());
  if (list.front() < 0 || list.back() >= n) return E_INVALIDARG;

  // No cell may point at a record once it is freed.
  std::unordered_set<const SLedPointInfo*> gone;
  for (std::int32_t i : list) {
    if (s.m_arrSpots[i]) gone.insert(s.m_arrSpots[i].get());
  }
  s.ForgetCells(gone);

  size_t out = 0;
  auto next = list.begin();
  for (std::int32_t i = 0; i < n; ++i) {
    if (next != list.end() && *next == i) {
      ++next;
      s.m_arrSpots[i].reset();
    } else {
      if (out != static_cast<size_t>(i)) s.m_arrSpots[out] = std::move(s.m_arrSpots[i]);
      ++out;
    }
  }
  s.m_arrSpots.resize(out);
  RenumberOrder(s.m_arrYOrder, list);
  RenumberOrder(s.m_arrXOrder, list);
  return s.IsCancelled() ? E_FAIL : S_OK;
}

HRESULT RemoveIsolatedSpots(CProcessState& s) {
  std::int32_t n = static_cast<std::int32_t>(s.m_arrSpots.size());
  if (n <= 4) return S_OK;
  BuildSpotOrders(s);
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
  return RemoveSpots(s, remove);
}

}  // namespace detect
