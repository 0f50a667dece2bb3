// K-neighbour outlier rejection: score every value by its distances to all
// the others, drop the three most isolated, report the second largest of the
// rest. Quadratic in the number of values; the n x n distance rows live in
// the processor and only grow, so most spots allocate nothing.
//
// The n single-precision score sums are the cost. Each must add its terms
// in walk order, one rounding at a time, so a sum cannot be split; instead
// many scores are summed side by side, one per vector lane. Lane l of a
// block holds score i0 + l and adds exactly the terms, in exactly the order,
// of the one-score loop.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imageprocess/Select.h"
#include "measure/Extraction.h"
#include "measure/PixelWalk.h"

namespace measure {

namespace {

// Four floats or their bit patterns side by side (GCC and Clang vectors),
// the width every x86-64 processor has.
typedef float V4 __attribute__((vector_size(16)));
typedef std::int32_t B4 __attribute__((vector_size(16)));
constexpr int kLanes = 4;
// Blocks of four lanes summed together: enough independent sums in flight
// to hide the latency of an addition.
constexpr int kBlocks = 8;

V4 Load(const float* p) {
  V4 x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

void Store(float* p, V4 x) { std::memcpy(p, &x, sizeof x); }

B4 BitsOf(V4 x) {
  B4 b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

V4 ValuesOf(B4 b) {
  V4 x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// |x| per lane: the sign bit cleared, as std::fabs does.
V4 Abs(V4 x) { return ValuesOf(BitsOf(x) & 0x7fffffff); }

// Per lane, the larger of a distance d and a nearest-neighbour distance t,
// the value std::max(d, t) gives: the two differ only where neither is
// larger, and distances are never NaN and never -0, so there d and t are
// the same float. Written so that it becomes the processor's own maximum.
V4 Max(V4 d, V4 t) { return d > t ? d : t; }

// Per lane, the smaller; the same value whichever comes first on a tie.
V4 Min(V4 a, V4 b) { return a < b ? a : b; }

void GrowCache(CProcessState& s, std::int32_t n) {
  if (n <= s.m_nDistCapacity) return;
  s.m_ppDistRows.assign(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(n)));
  s.m_pScores.assign(static_cast<size_t>(n), 0.0f);
  s.m_nDistCapacity = n;
}

// Row i of the distances, |v[i] - v[j]| for every j; returns the smallest
// entry but the zero of v[i] to itself: the distance to the nearest other
// value, which is the row's position n - 2 in descending order. The
// minimum is the same value in any order of comparison, so two running
// minima share the work.
float FillRow(const float* v, std::int32_t n, std::int32_t i, float* row) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const V4 vi = V4{} + v[i];
  V4 m0 = V4{} + kInf, m1 = m0;
  auto fill = [&](std::int32_t j) {
    const V4 d = Abs(vi - Load(v + j));
    Store(row + j, d);
    return d;
  };
  // The entries before i, then those after it: the zero at i stays out.
  std::int32_t j = 0;
  for (; j + 2 * kLanes <= i; j += 2 * kLanes) {
    m0 = Min(fill(j), m0);
    m1 = Min(fill(j + kLanes), m1);
  }
  float t = kInf;
  for (; j < i; ++j) t = std::min(t, row[j] = std::fabs(v[i] - v[j]));
  row[i] = 0.0f;
  for (j = i + 1; j + 2 * kLanes <= n; j += 2 * kLanes) {
    m0 = Min(fill(j), m0);
    m1 = Min(fill(j + kLanes), m1);
  }
  for (; j < n; ++j) t = std::min(t, row[j] = std::fabs(v[i] - v[j]));
  const V4 m = Min(m0, m1);
  return std::min(std::min(std::min(m[0], m[1]), std::min(m[2], m[3])), t);
}

// Scores i0 .. i0 + kLanes * nBlocks - 1: s[i] = sum over j of
// max(|v[i] - v[j]|, t[i]), added in j order in single precision. The
// distances are symmetric, so the entries of those rows in column j lie
// side by side in row j. As t[i] is the smallest distance from v[i] to
// another value, the maximum is the distance itself but for the zero of
// v[i] to itself, which rows i0 onwards of the block hold: only those need
// it, and the other rows add their entries as they are.
template <int nBlocks>
void ScoreBlock(const CProcessState& s, std::int32_t n, std::int32_t i0, const float* t,
                float* scores) {
  constexpr int kWidth = kLanes * nBlocks;
  V4 sum[nBlocks] = {};
  auto addRow = [&](std::int32_t j, bool bDiagonal) {
    const float* d = s.m_ppDistRows[j].data() + i0;
#pragma GCC unroll 8
    for (int b = 0; b < nBlocks; ++b) {
      const V4 e = Load(d + kLanes * b);
      sum[b] += bDiagonal ? Max(e, Load(t + i0 + kLanes * b)) : e;
    }
  };
  for (std::int32_t j = 0; j < i0; ++j) addRow(j, false);
  for (std::int32_t j = i0; j < i0 + kWidth; ++j) addRow(j, true);
  for (std::int32_t j = i0 + kWidth; j < n; ++j) addRow(j, false);
#pragma GCC unroll 8
  for (int b = 0; b < nBlocks; ++b) Store(scores + i0 + kLanes * b, sum[b]);
}

void ScoreOne(const CProcessState& s, std::int32_t n, std::int32_t i, float t, float* scores) {
  const float* row = s.m_ppDistRows[i].data();
  float fScore = 0.0f;
  for (std::int32_t j = 0; j < n; ++j) fScore += std::max(row[j], t);
  scores[i] = fScore;
}

}  // namespace

double KNeighbourValue(CProcessState& s, std::vector<float>& v) {
  const std::int32_t n = static_cast<std::int32_t>(v.size());
  // Fewer than four values leave nothing to reject: the second largest of
  // two or three, the value itself when alone, 0 when none.
  if (n == 0) return 0.0;
  if (n == 1) return v[0];
  if (n < 4) return SelectKthLargestByScan(v.data(), n, 1);

  GrowCache(s, n);
  std::vector<float> t(static_cast<size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) t[i] = FillRow(v.data(), n, i, s.m_ppDistRows[i].data());
  float* scores = s.m_pScores.data();
  std::int32_t i = 0;
  for (; i + kLanes * kBlocks <= n; i += kLanes * kBlocks) {
    ScoreBlock<kBlocks>(s, n, i, t.data(), scores);
  }
  for (; i + kLanes <= n; i += kLanes) ScoreBlock<1>(s, n, i, t.data(), scores);
  for (; i < n; ++i) ScoreOne(s, n, i, t[i], scores);

  // Values and scores (sums of distances) are never NaN and never -0, so
  // the scans give the selection's values.
  const float fCut = SelectKthLargestByScan(scores, n, 3);
  // From the end of the walk order, so equal scores drop the later values.
  std::int32_t nRemoved = 0;
  for (std::int32_t k = n - 1; k >= 0 && nRemoved < 3; --k) {
    if (scores[k] >= fCut) {
      v.erase(v.begin() + k);
      ++nRemoved;
    }
  }
  return SelectKthLargestByScan(v.data(), n - 3, 1);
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
