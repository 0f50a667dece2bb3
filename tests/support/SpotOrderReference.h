// The order lists built as the sort did before it kept keys beside the
// entries: every comparison reads the spot records. Kept for the tests as
// the standard the product must match exactly, and used by the reference
// copies of the steps that build order lists.
#pragma once
#include <utility>

#include "imageprocess/ProcessState.h"

namespace spotorderref {

enum class EKey { X, Y };

// An order list holds indices into m_arrSpots, so e must lie in range and its record must exist;
// neither is checked here.
inline float Key(const CProcessState& s, std::int32_t e, EKey key) {
  const cv::Point2f& p = s.m_arrSpots[static_cast<size_t>(e)]->ptPos;
  return key == EKey::X ? p.x : p.y;
}

// Both bounds are inclusive, and a range with last <= first is left as it is. The strict > stops
// at an equal key, so ties keep the order they had on entry.
inline void InsertionSort(const CProcessState& s, IndexList& list, std::int32_t first,
                          std::int32_t last, EKey key) {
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

// Puts the entry with the median key of first, middle and last at first, where
// PartitionAroundFirst takes its pivot. Keys 5, 9, 7 become 5, 7, 9 after the first swap and 7, 5,
// 9 after the last.
inline void MedianToFirst(const CProcessState& s, IndexList& list, std::int32_t first,
                          std::int32_t last, EKey key) {
  std::int32_t mid = first + (last - first) / 2;
  if (Key(s, list[last], key) < Key(s, list[mid], key)) std::swap(list[mid], list[last]);
  if (Key(s, list[last], key) < Key(s, list[first], key)) std::swap(list[first], list[last]);
  if (Key(s, list[first], key) < Key(s, list[mid], key)) std::swap(list[first], list[mid]);
}

// Saving the pivot leaves a hole at first, which the two scans fill in turn from the far end until
// they meet. Keys equal to the pivot's end up on its right: 5 3 8 5 2 becomes 2 3 5 5 8, and 2 is
// returned as the pivot's index.
inline std::int32_t PartitionAroundFirst(const CProcessState& s, IndexList& list,
                                         std::int32_t first, std::int32_t last, EKey key) {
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

// Partitioning may reorder equal keys, so where ties land depends on the exact steps. Changing the
// limit of 10, the pivot choice or a comparison can give another list that is sorted just as well
// but no longer matches.
inline void SortSpotOrder(const CProcessState& s, IndexList& list, std::int32_t first,
                          std::int32_t last, EKey key) {
  while (last - first >= 10) {
    MedianToFirst(s, list, first, last, key);
    std::int32_t i = PartitionAroundFirst(s, list, first, last, key);
    SortSpotOrder(s, list, first, i - 1, key);
    // The pivot already has its final place, so leaving it out shrinks the range on each pass. The
    // right part is sorted by this loop, the left one by recursion.
    first = i + 1;
  }
  InsertionSort(s, list, first, last, key);
}

// Without spots it fails before touching either list, so earlier orders stay in place.
inline HRESULT BuildSpotOrders(CProcessState& s) {
  std::int32_t n = static_cast<std::int32_t>(s.m_arrSpots.size());
  if (n < 1) return E_FAIL;
  s.m_arrXOrder.resize(static_cast<size_t>(n));
  s.m_arrYOrder.resize(static_cast<size_t>(n));
  // Both sorts start from the index order; another start could change the order of ties.
  for (std::int32_t i = 0; i < n; ++i) s.m_arrXOrder[i] = s.m_arrYOrder[i] = i;
  SortSpotOrder(s, s.m_arrXOrder, 0, n - 1, EKey::X);
  SortSpotOrder(s, s.m_arrYOrder, 0, n - 1, EKey::Y);
  return S_OK;
}

}  // namespace spotorderref
