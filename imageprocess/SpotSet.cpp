// Order lists and spot deletion.
#include "imageprocess/SpotSet.h"

#include <algorithm>
#include <unordered_set>

namespace spotset {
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

}  // namespace spotset
