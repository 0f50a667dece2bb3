// K-neighbour outlier rejection: score every value by its distances to all
// the others, drop the three most isolated, report the second largest of the
// rest. Quadratic in the number of values; the n x n distance rows live in
// the processor and only grow, so most spots allocate nothing.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "imageprocess/Select.h"
#include "measure/Extraction.h"
#include "measure/PixelWalk.h"

namespace measure {

namespace {

void GrowCache(CProcessState& s, std::int32_t n) {
  if (n <= s.m_nDistCapacity) return;
  s.m_ppDistRows.assign(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(n)));
  s.m_pScores.assign(static_cast<size_t>(n), 0.0f);
  s.m_nDistCapacity = n;
}

// Position k in descending order of a[0..n-1], selected on scratch so that
// a keeps its order.
float KthLargestOfCopy(const float* a, std::int32_t n, std::int32_t k, std::vector<float>& scratch) {
  scratch.assign(a, a + n);
  return SelectKthLargest(scratch.data(), 0, n - 1, k);
}

float NearestOtherDistance(const float* row, std::int32_t n, std::int32_t self) {
  float t = std::numeric_limits<float>::infinity();
  for (std::int32_t j = 0; j < n; ++j) {
    if (j != self && row[j] < t) t = row[j];
  }
  return t;
}

}  // namespace

double KNeighbourValue(CProcessState& s, std::vector<float>& v) {
  const std::int32_t n = static_cast<std::int32_t>(v.size());
  std::vector<float> scratch;
  // Fewer than four values leave nothing to reject: the second largest of
  // two or three, the value itself when alone, 0 when none.
  if (n == 0) return 0.0;
  if (n == 1) return v[0];
  if (n < 4) return KthLargestOfCopy(v.data(), n, 1, scratch);

  GrowCache(s, n);
  for (std::int32_t i = 0; i < n; ++i) {
    float* row = s.m_ppDistRows[i].data();
    for (std::int32_t j = 0; j < n; ++j) row[j] = std::fabs(v[i] - v[j]);
  }
  for (std::int32_t i = 0; i < n; ++i) {
    const float* row = s.m_ppDistRows[i].data();
    // Position n - 2 of the row in descending order. The row's smallest entry
    // is the zero distance of v[i] to itself, so that position holds the
    // smallest of the other entries: one scan finds the same value that a
    // selection over a copy would.
    const float t = NearestOtherDistance(row, n, i);
    float fScore = 0.0f;
    for (std::int32_t j = 0; j < n; ++j) fScore += std::max(row[j], t);
    s.m_pScores[i] = fScore;
  }
  const float fCut = KthLargestOfCopy(s.m_pScores.data(), n, 3, scratch);
  // From the end of the walk order, so equal scores drop the later values.
  std::int32_t nRemoved = 0;
  for (std::int32_t i = n - 1; i >= 0 && nRemoved < 3; --i) {
    if (s.m_pScores[i] >= fCut) {
      v.erase(v.begin() + i);
      ++nRemoved;
    }
  }
  return KthLargestOfCopy(v.data(), n - 3, 1, scratch);
}

void KNeighbourOutlierRejection(CProcessState& s, CSpotWalk& walk, SLedPointInfo& spot) {
  std::vector<float> v;
  walk.Run([&](const SDiscOffset&) {
    v.push_back(static_cast<float>(walk.ChannelValue()));
    return true;
  });
  spot.dY = KNeighbourValue(s, v);
}

}  // namespace measure
