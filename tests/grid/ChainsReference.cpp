// The chain building as it was before the candidate search went through
// buckets: every step scans the first W candidates in list order. Kept for
// the tests only, as the standard the product is compared with.
//
// A pass seeds a chain with the front entry of its candidate list and grows
// it toward both ends, each step taking the qualifying spot nearest along
// the chain among the first W candidates. The row pass and the column pass are one routine with
// the axes exchanged; the one-spot and two-spot variants are one routine with
// different settings.
#include "tests/grid/ChainsReference.h"

#include <algorithm>
#include <cmath>

#include "imageprocess/SpotSet.h"
#include "support/SpotOrderReference.h"

namespace gridref {
namespace {

// The settings that tell the two variants apart.
struct SChainSettings {
  double dLeastStep;            // a: least step along the chain, in pitches
  double dLargestOffset;        // b: largest offset across, in the other pitch
  bool bSlopeTest;              // along distance at least 4 x across distance
  std::int32_t nWindowFactor;   // candidate window, in LEDs per grid line
  std::int32_t nChainFactor;    // spot lines accepted per grid line
  bool bCancelAfterPasses;
  bool bCancelAfterRemoval;
};

constexpr SChainSettings kOneSpot{0.3, 0.5, false, 4, 1, false, true};
constexpr SChainSettings kTwoSpot{0.75, 0.25, true, 6, 2, true, false};

constexpr std::int32_t kFewestSpots = 5;

// The candidate list of one pass: a copy of an order list from which entries
// are taken out in place, the rest keeping their order. Linked over the copy
// so that taking an entry costs O(1) and a scan still walks list order.
class CCandidateList {
 public:
  explicit CCandidateList(const IndexList& order)
      : m_spots(order), m_next(order.size() + 1), m_prev(order.size() + 1),
        m_nCount(static_cast<std::int32_t>(order.size())) {
    const std::int32_t n = m_nCount;
    for (std::int32_t i = 0; i <= n; ++i) {
      m_next[i] = (i == n) ? 0 : i + 1;  // position n is the ring's anchor
      m_prev[i] = (i == 0) ? n : i - 1;
    }
  }

  std::int32_t Count() const { return m_nCount; }
  std::int32_t End() const { return static_cast<std::int32_t>(m_spots.size()); }
  std::int32_t First() const { return m_next[End()]; }
  std::int32_t Next(std::int32_t pos) const { return m_next[pos]; }
  std::int32_t Spot(std::int32_t pos) const { return m_spots[pos]; }

  // Takes the entry at pos out of the list; returns its spot.
  std::int32_t Take(std::int32_t pos) {
    m_next[m_prev[pos]] = m_next[pos];
    m_prev[m_next[pos]] = m_prev[pos];
    --m_nCount;
    return m_spots[pos];
  }

 private:
  IndexList m_spots;
  std::vector<std::int32_t> m_next, m_prev;
  std::int32_t m_nCount;
};

// One pass, described along its chains: a row pass runs along x, a column
// pass along y.
struct SPass {
  bool bRows;
  const IndexList* pOrder;  // the order list the candidates are copied from
  float fPitchAlong;
  float fPitchAcross;
  long long nWindow;        // Wr or Wc, before the chain length is taken off
  std::int32_t nMinLength;  // Lr or Lc
  size_t nMaxChains;
  std::vector<IndexList>* pChains;
};

double Along(const CProcessState& s, const SPass& pass, std::int32_t spot) {
  const cv::Point2f& p = s.m_arrSpots[static_cast<size_t>(spot)]->ptPos;
  return pass.bRows ? p.x : p.y;
}

double Across(const CProcessState& s, const SPass& pass, std::int32_t spot) {
  const cv::Point2f& p = s.m_arrSpots[static_cast<size_t>(spot)]->ptPos;
  return pass.bRows ? p.y : p.x;
}

// True when spot may follow cur toward the front (bFront) or the back of the
// chain. The tests are inclusive.
bool Qualifies(const CProcessState& s, const SChainSettings& cfg, const SPass& pass,
               std::int32_t spot, std::int32_t cur, bool bFront) {
  const double dAlong = Along(s, pass, spot), dCurAlong = Along(s, pass, cur);
  const double dStep = cfg.dLeastStep * pass.fPitchAlong;
  if (bFront ? !(dAlong + dStep <= dCurAlong) : !(dAlong - dStep >= dCurAlong)) return false;
  const double dCross = std::fabs(Across(s, pass, spot) - Across(s, pass, cur));
  if (!(dCross <= cfg.dLargestOffset * pass.fPitchAcross)) return false;
  return !cfg.bSlopeTest || std::fabs(dAlong - dCurAlong) >= 4.0 * dCross;
}

// Position of the spot to add next to cur among the first nWindow
// candidates, or -1. Toward the front the largest along-coordinate wins,
// toward the back the smallest; on equal coordinates the earlier entry.
std::int32_t FindNext(const CProcessState& s, const SChainSettings& cfg, const SPass& pass,
                      const CCandidateList& cand, long long nWindow, std::int32_t cur,
                      bool bFront) {
  std::int32_t best = -1;
  double dBest = 0.0;
  std::int32_t pos = cand.First();
  for (long long n = 0; n < nWindow && pos != cand.End(); ++n, pos = cand.Next(pos)) {
    const std::int32_t spot = cand.Spot(pos);
    if (!Qualifies(s, cfg, pass, spot, cur, bFront)) continue;
    const double d = Along(s, pass, spot);
    if (best < 0 || (bFront ? d > dBest : d < dBest)) {
      best = pos;
      dBest = d;
    }
  }
  return best;
}

// Grows from the seed toward one end; the spots come out nearest first.
void GrowEnd(const CProcessState& s, const SChainSettings& cfg, const SPass& pass,
             CCandidateList& cand, std::int32_t seed, bool bFront, size_t nOther,
             IndexList& grown) {
  std::int32_t cur = seed;
  for (;;) {
    const long long nLength = 1 + static_cast<long long>(nOther + grown.size());
    const long long nWindow = std::min<long long>(cand.Count(), pass.nWindow - nLength);
    const std::int32_t pos = FindNext(s, cfg, pass, cand, nWindow, cur, bFront);
    if (pos < 0) return;
    cur = cand.Take(pos);
    grown.push_back(cur);
  }
}

// Builds the chains of one pass; rejected chains go to leftOver in chain
// order. False when cancelled.
bool RunPass(CProcessState& s, const SChainSettings& cfg, const SPass& pass,
             IndexList& leftOver) {
  CCandidateList cand(*pass.pOrder);
  std::vector<IndexList>& chains = *pass.pChains;
  while (cand.Count() > 0) {
    const std::int32_t seed = cand.Take(cand.First());
    IndexList front, back;
    GrowEnd(s, cfg, pass, cand, seed, true, back.size(), front);
    GrowEnd(s, cfg, pass, cand, seed, false, front.size(), back);

    IndexList chain(front.rbegin(), front.rend());
    chain.push_back(seed);
    chain.insert(chain.end(), back.begin(), back.end());
    if (static_cast<long long>(chain.size()) >= pass.nMinLength &&
        chains.size() < pass.nMaxChains) {
      chains.push_back(std::move(chain));
    } else {
      leftOver.insert(leftOver.end(), chain.begin(), chain.end());
    }
    if (s.IsCancelled()) return false;
  }
  return true;
}

// Lines the chains up at their first (or last) spots by whole pixels along
// the chain: each chain moves by the distance from its own end spot to chain
// 0's, truncated toward zero.
void AlignEnds(CProcessState& s, bool bRows, bool bLast) {
  std::vector<IndexList>& chains = bRows ? s.m_arrRowChains : s.m_arrColChains;
  auto coord = [&](std::int32_t spot) -> float& {
    cv::Point2f& p = s.m_arrSpots[static_cast<size_t>(spot)]->ptPos;
    return bRows ? p.x : p.y;
  };
  auto end = [&](const IndexList& c) { return bLast ? c.back() : c.front(); };
  const double dRef = coord(end(chains.front()));
  for (const IndexList& chain : chains) {
    const double dShift = std::trunc(dRef - coord(end(chain)));
    for (std::int32_t spot : chain) coord(spot) = static_cast<float>(coord(spot) + dShift);
  }
}

// The end alignment that follows a pass, as the step flags choose it: off
// (0x20 for rows, 0x10 for columns), on the last ends (0x01, 0x02) unless
// that is switched off too (0x04, 0x08), else on the first ends.
void AlignAfterPass(CProcessState& s, bool bRows) {
  const std::uint32_t dw = s.m_dwSteps;
  const bool bSkip = (dw & (bRows ? 0x20u : 0x10u)) != 0;
  const bool bLast = (dw & (bRows ? 0x01u : 0x02u)) != 0;
  const bool bNoLast = (dw & (bRows ? 0x04u : 0x08u)) != 0;
  const std::vector<IndexList>& chains = bRows ? s.m_arrRowChains : s.m_arrColChains;
  if (bSkip || chains.empty() || (bLast && bNoLast)) return;
  AlignEnds(s, bRows, bLast);
}

bool ColumnPassFirst(std::uint32_t dw) {
  return (dw & 0x20u) != 0 && (dw & 0x10u) == 0 && (dw & 0x0Au) != 0x0Au;
}

// Spread of the end spots over the grid lines less one; 0 for one line.
float LinePitch(float fFirst, float fLast, std::int32_t nLines) {
  if (nLines <= 1) return 0.0f;
  const float fSpread = fLast - fFirst;
  return fSpread / static_cast<float>(nLines - 1);
}

// Nearest integer, halves away from zero.
std::int32_t RoundHalfAway(double d) {
  return static_cast<std::int32_t>(d < 0.0 ? d - 0.5 : d + 0.5);
}

std::int32_t MinChainLength(std::int32_t nLines, std::int32_t nSpots) {
  return std::min({std::max(nLines - 32, RoundHalfAway(0.67 * nLines)), nSpots - 8, 1024});
}

void DropChains(CProcessState& s) {
  s.m_arrRowChains.clear();
  s.m_arrColChains.clear();
}

}  // namespace

std::int32_t BuildChains(CProcessState& s, std::int32_t first, bool bTwoSpot) {
  const SChainSettings& cfg = bTwoSpot ? kTwoSpot : kOneSpot;
  const std::int32_t nSpots = static_cast<std::int32_t>(s.m_arrSpots.size());
  if (nSpots < kFewestSpots) return 0;
  if (FAILED(spotorderref::BuildSpotOrders(s))) return 0;
  DropChains(s);

  auto pos = [&](std::int32_t spot) { return s.m_arrSpots[static_cast<size_t>(spot)]->ptPos; };
  float fPitchX = LinePitch(pos(s.m_arrXOrder.front()).x, pos(s.m_arrXOrder.back()).x, s.m_nCols);
  float fPitchY = LinePitch(pos(s.m_arrYOrder.front()).y, pos(s.m_arrYOrder.back()).y, s.m_nRows);
  // A tile one line deep has no spread across it; it takes the other
  // direction's pitch, LEDs being as far apart both ways.
  if (s.m_nCols <= 1) fPitchX = fPitchY;
  if (s.m_nRows <= 1) fPitchY = fPitchX;
  if (bTwoSpot && s.m_nCols == 2 && s.m_nRows > 2) fPitchX = fPitchY;
  if (bTwoSpot && s.m_nRows == 2 && s.m_nCols > 2) fPitchY = fPitchX;

  const SPass rows{true, &s.m_arrYOrder, fPitchX, fPitchY,
                   static_cast<long long>(cfg.nWindowFactor) * s.m_nCols,
                   MinChainLength(s.m_nCols, nSpots),
                   static_cast<size_t>(std::max(0, s.m_nRows)) * cfg.nChainFactor,
                   &s.m_arrRowChains};
  const SPass cols{false, &s.m_arrXOrder, fPitchY, fPitchX,
                   static_cast<long long>(cfg.nWindowFactor) * s.m_nRows,
                   MinChainLength(s.m_nRows, nSpots),
                   static_cast<size_t>(std::max(0, s.m_nCols)) * cfg.nChainFactor,
                   &s.m_arrColChains};
  IndexList leftOver;
  const bool bColsFirst = ColumnPassFirst(s.m_dwSteps);
  for (const SPass* pass : {bColsFirst ? &cols : &rows, bColsFirst ? &rows : &cols}) {
    if (!RunPass(s, cfg, *pass, leftOver) || s.IsCancelled()) return 0;
    AlignAfterPass(s, pass->bRows);
  }
  if (cfg.bCancelAfterPasses && s.IsCancelled()) return 0;

  const bool bRemove = first != 0 && !leftOver.empty();
  bool bOk = !bRemove || SUCCEEDED(spotset::RemoveSpots(s, leftOver));
  if (bOk && cfg.bCancelAfterRemoval && s.IsCancelled()) bOk = false;
  const std::int32_t nResult = (bOk && !leftOver.empty()) ? 1 : 0;
  // After a removal the chains name spots by their old numbers. Only the
  // caller's second call, made on a result of 1, rebuilds them, and only
  // from five spots on; otherwise they must not outlive this call.
  if (bRemove && (nResult == 0 || s.m_arrSpots.size() < kFewestSpots)) DropChains(s);
  return nResult;
}

}  // namespace gridref
