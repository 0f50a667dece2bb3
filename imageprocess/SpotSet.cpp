// Order lists and spot deletion.
#include "imageprocess/SpotSet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include <opencv2/core.hpp>

#include "imageprocess/RowBands.h"

namespace spotset {
namespace {

// An entry with its key beside it, so that sorting reads no spot records.
struct SKeyed {
  float k;
  std::int32_t e;
};

// Equal keys keep their order here; callers rely on that for short ranges.
void InsertionSort(SKeyed* list, std::int32_t first, std::int32_t last) {
  for (std::int32_t p = first + 1; p <= last; ++p) {
    const SKeyed e = list[p];
    std::int32_t q = p;
    while (q > first && list[q - 1].k > e.k) {
      list[q] = list[q - 1];
      --q;
    }
    list[q] = e;
  }
}

// Moves the median of list[first], list[mid], list[last] to first; the
// largest of the three ends at last.
void MedianToFirst(SKeyed* list, std::int32_t first, std::int32_t last) {
  std::int32_t mid = first + (last - first) / 2;
  if (list[last].k < list[mid].k) std::swap(list[mid], list[last]);
  if (list[last].k < list[first].k) std::swap(list[first], list[last]);
  if (list[first].k < list[mid].k) std::swap(list[first], list[mid]);
}

// Partitions around list[first] with a moving hole; returns the pivot's slot.
std::int32_t PartitionAroundFirst(SKeyed* list, std::int32_t first, std::int32_t last) {
  const SKeyed pivot = list[first];
  std::int32_t i = first, j = last;
  do {
    while (i < j && list[j].k >= pivot.k) --j;
    if (i < j) list[i++] = list[j];
    while (i < j && list[i].k < pivot.k) ++i;
    if (i < j) list[j--] = list[i];
  } while (i < j);
  list[i] = pivot;
  return i;
}

// Quicksort with median-of-three pivots: recursion on the left part, a loop
// on the right part, insertion sort for ranges of ten entries or fewer.
void QuickSort(SKeyed* list, std::int32_t first, std::int32_t last) {
  while (last - first >= 10) {
    MedianToFirst(list, first, last);
    std::int32_t i = PartitionAroundFirst(list, first, last);
    QuickSort(list, first, i - 1);
    first = i + 1;
  }
  InsertionSort(list, first, last);
}

// A range of a keyed list, first..last.
struct SPart {
  SKeyed* list;
  std::int32_t first, last;
};

// The quicksorts of the parts shared out over the worker threads: their own
// partition steps split the parts, every wide part of a round at once, until
// there are parts enough for the threads; each part is then sorted alone, as
// the quicksort would sort it (a part's order depends on its entries only,
// so neither the rounds nor the threads change the result). Short ranges
// stay whole.
void SharedQuickSort(std::vector<SPart> parts) {
  constexpr std::int32_t kShared = 4096;
  const size_t nEnough = 8 * static_cast<size_t>(std::max(1, cv::getNumThreads()));
  for (;;) {
    std::vector<size_t> wide;
    for (size_t p = 0; p < parts.size(); ++p) {
      if (parts[p].last - parts[p].first >= kShared) wide.push_back(p);
    }
    if (wide.empty() || parts.size() >= nEnough) break;
    std::vector<std::int32_t> pivots(wide.size());
    ForEachRowBand(static_cast<int>(wide.size()), [&](int k0, int k1) {
      for (int k = k0; k < k1; ++k) {
        const SPart& part = parts[wide[static_cast<size_t>(k)]];
        MedianToFirst(part.list, part.first, part.last);
        pivots[static_cast<size_t>(k)] = PartitionAroundFirst(part.list, part.first, part.last);
      }
    }, static_cast<int>(wide.size()));
    for (size_t k = 0; k < wide.size(); ++k) {
      const SPart part = parts[wide[k]];
      parts[wide[k]].last = pivots[k] - 1;
      parts.push_back({part.list, pivots[k] + 1, part.last});
    }
  }
  ForEachRowBand(static_cast<int>(parts.size()), [&](int p0, int p1) {
    for (int p = p0; p < p1; ++p) QuickSort(parts[p].list, parts[p].first, parts[p].last);
  }, static_cast<int>(parts.size()));
}

// Sorts the list ascending and drops repetitions: a long list of entries in
// 0 .. n - 1 through a mark per spot, anything else by sorting.
void SortUnique(IndexList& list, std::int32_t n) {
  const bool bInRange = std::all_of(list.begin(), list.end(),
                                    [n](std::int32_t e) { return e >= 0 && e < n; });
  if (!bInRange || 16 * list.size() < static_cast<size_t>(n)) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return;
  }
  std::vector<char> marked(static_cast<size_t>(n), 0);
  for (std::int32_t e : list) marked[static_cast<size_t>(e)] = 1;
  list.clear();
  for (std::int32_t e = 0; e < n; ++e) {
    if (marked[static_cast<size_t>(e)]) list.push_back(e);
  }
}

// Drops the entries whose new number is -1 and renumbers the rest.
void RenumberOrder(IndexList& order, const IndexList& renumbered) {
  size_t out = 0;
  for (std::int32_t e : order) {
    const std::int32_t now = renumbered[static_cast<size_t>(e)];
    if (now >= 0) order[out++] = now;
  }
  order.resize(out);
}

// The entries first..last of list with their keys.
std::vector<SKeyed> Gather(const CProcessState& s, const IndexList& list, std::int32_t first,
                           std::int32_t last, ESortKey key) {
  std::vector<SKeyed> keyed;
  keyed.reserve(static_cast<size_t>(last - first + 1));
  for (std::int32_t p = first; p <= last; ++p) {
    const cv::Point2f& pt = s.m_arrSpots[static_cast<size_t>(list[p])]->ptPos;
    keyed.push_back({key == ESortKey::X ? pt.x : pt.y, list[p]});
  }
  return keyed;
}

// Both order lists sorted afresh from the positions by spot index: the two
// sorts share the threads.
void SortBothOrders(const std::vector<cv::Point2f>& positions, IndexList& x, IndexList& y) {
  const std::int32_t n = static_cast<std::int32_t>(positions.size());
  std::vector<SKeyed> kx(positions.size()), ky(positions.size());
  for (std::int32_t i = 0; i < n; ++i) {
    kx[static_cast<size_t>(i)] = {positions[static_cast<size_t>(i)].x, i};
    ky[static_cast<size_t>(i)] = {positions[static_cast<size_t>(i)].y, i};
  }
  SharedQuickSort({{kx.data(), 0, n - 1}, {ky.data(), 0, n - 1}});
  x.resize(positions.size());
  y.resize(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    x[i] = kx[i].e;
    y[i] = ky[i].e;
  }
}

}  // namespace

HRESULT BuildSpotOrders(CProcessState& s, std::vector<cv::Point2f>* pPositions) {
  if (s.m_arrSpots.empty()) return E_FAIL;
  SSortedOrders now;
  now.positions = SpotPositions(s);
  if (pPositions != nullptr) *pPositions = now.positions;
  for (const SSortedOrders& before : s.m_sortedOrders) {
    // Bit for bit: the same positions compare the same way.
    if (before.positions.size() == now.positions.size() &&
        std::memcmp(before.positions.data(), now.positions.data(),
                    now.positions.size() * sizeof(cv::Point2f)) == 0) {
      s.m_arrXOrder = before.x;
      s.m_arrYOrder = before.y;
      return S_OK;
    }
  }
  SortBothOrders(now.positions, s.m_arrXOrder, s.m_arrYOrder);
  now.x = s.m_arrXOrder;
  now.y = s.m_arrYOrder;
  s.m_sortedOrders[1] = std::move(s.m_sortedOrders[0]);
  s.m_sortedOrders[0] = std::move(now);
  return S_OK;
}

std::vector<cv::Point2f> SpotPositions(const CProcessState& s) {
  std::vector<cv::Point2f> bySpot;
  bySpot.reserve(s.m_arrSpots.size());
  for (const auto& p : s.m_arrSpots) bySpot.push_back(p->ptPos);
  return bySpot;
}

std::vector<cv::Point2f> PositionsInOrder(const std::vector<cv::Point2f>& bySpot,
                                          const IndexList& order) {
  std::vector<cv::Point2f> out;
  out.reserve(order.size());
  for (std::int32_t e : order) out.push_back(bySpot[static_cast<size_t>(e)]);
  return out;
}

SLedPointInfo CopyOfSpot(const SLedPointInfo& src) {
  SLedPointInfo p;
  if (src.pBoundary) p.pBoundary = std::make_unique<std::vector<cv::Point>>(*src.pBoundary);
  p.ptCenter = src.ptCenter;
  p.ptPos = src.ptPos;
  p.ptBoxCenter = src.ptBoxCenter;
  p.rcBox = src.rcBox;
  p.flag = src.flag;
  p.dRadius = src.dRadius;
  p.dX = src.dX;
  p.dY = src.dY;
  p.dZ = src.dZ;
  p.nClipped = src.nClipped;
  p.ptRefined = src.ptRefined;
  p.bCutByEdge = src.bCutByEdge;
  return p;
}

// The keys are read once into a keyed copy of the range, which is sorted and
// written back: the same comparisons as on the list, so equal keys end up as
// they would there.
void SortSpotOrder(const CProcessState& s, IndexList& list, std::int32_t first,
                   std::int32_t last, ESortKey key) {
  if (last <= first) return;
  std::vector<SKeyed> keyed = Gather(s, list, first, last, key);
  SharedQuickSort({{keyed.data(), 0, last - first}});
  for (std::int32_t p = first; p <= last; ++p) list[p] = keyed[static_cast<size_t>(p - first)].e;
}

// The list ends sorted ascending without repetitions. Spots are deleted and
// the order lists renumbered in one pass each; the cancel hook is asked after
// removing repetitions, after sorting and after deleting, which is where a
// one-by-one deletion would ask it last in each stage.
HRESULT RemoveSpots(CProcessState& s, IndexList& list) {
  const size_t nAsked = list.size();
  SortUnique(list, static_cast<std::int32_t>(s.m_arrSpots.size()));
  if (nAsked > 1 && s.IsCancelled()) return E_FAIL;
  if (list.size() > 1 && s.IsCancelled()) return E_FAIL;
  if (list.empty()) return S_OK;

  std::int32_t n = static_cast<std::int32_t>(s.m_arrSpots.size());
  if (list.front() < 0 || list.back() >= n) return E_INVALIDARG;

  // No cell may point at a record once it is freed; with every cell empty
  // (a first chain cycle) there is nothing to look for.
  auto filled = [](const CellArray& cells) {
    return std::any_of(cells.begin(), cells.end(),
                       [](const SLedPointInfo* p) { return p != nullptr; });
  };
  if (filled(s.m_arrCells) || filled(s.m_arrLowerCells)) {
    CPointerSet gone(list.size());
    for (std::int32_t i : list) gone.Insert(s.m_arrSpots[i].get());
    s.ForgetCells(gone);
  }

  // renumbered[i]: spot i's new number, -1 once deleted.
  IndexList renumbered(static_cast<size_t>(n));
  std::int32_t out = 0;
  auto next = list.begin();
  for (std::int32_t i = 0; i < n; ++i) {
    if (next != list.end() && *next == i) {
      ++next;
      s.m_arrSpots[i].reset();
      renumbered[static_cast<size_t>(i)] = -1;
    } else {
      if (out != i) s.m_arrSpots[out] = std::move(s.m_arrSpots[i]);
      renumbered[static_cast<size_t>(i)] = out++;
    }
  }
  s.m_arrSpots.resize(static_cast<size_t>(out));
  RenumberOrder(s.m_arrYOrder, renumbered);
  RenumberOrder(s.m_arrXOrder, renumbered);
  return s.IsCancelled() ? E_FAIL : S_OK;
}

}  // namespace spotset
