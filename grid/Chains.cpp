// Row and column chains.
//
// A pass seeds a chain with the front entry of its candidate list and grows
// it toward both ends, each step taking the qualifying spot nearest along
// the chain among the first W candidates. The candidates are kept in a grid
// of cells, so that a step looks at the few near the current spot instead of
// all W. The row pass and the column pass are one routine with the axes
// exchanged; the one-spot and two-spot variants are one routine with
// different settings.
#include "grid/Chains.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "imageprocess/PointBuckets.h"
#include "imageprocess/SpotSet.h"

namespace grid {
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

// The candidate list of one pass: a copy of an order list from which entries
// are taken out in place, the rest keeping their order. An entry is named by
// its position in the copy. Linked over the copy so that taking an entry
// costs O(1) and a walk still follows list order; marked per position in
// one bit and counted per block of 512 positions, so that the n-th entry is
// counted out a block at a time, then a word of 64 positions at a time,
// from the first entry's block on; and kept in cells by its place,
// for searches near a place. A place is the spot's position as the pass
// sees it, x along the chains and y across; positions do not change during
// a pass.
class CCandidateList {
 public:
  CCandidateList(const std::vector<cv::Point2f>& bySpot, const SPass& pass)
      : CCandidateList(*pass.pOrder, Places(bySpot, pass)) {}

  std::int32_t Count() const { return m_nCount; }
  std::int32_t End() const { return static_cast<std::int32_t>(m_entries.size()) - 1; }
  std::int32_t First() const { return m_entries[static_cast<size_t>(End())].next; }
  std::int32_t Next(std::int32_t pos) const { return m_entries[pos].next; }
  std::int32_t Spot(std::int32_t pos) const { return m_entries[pos].spot; }
  const cv::Point2f& Place(std::int32_t pos) const { return m_entries[pos].place; }
  const CPointBuckets& Cells() const { return m_cells; }

  // Position of the n-th entry in list order, 1 <= n <= Count(). No
  // position before the first entry holds one.
  std::int32_t NthPosition(std::int32_t n) const {
    size_t b = static_cast<size_t>(First()) / kBlock;
    for (; n > m_blockHeld[b]; ++b) n -= m_blockHeld[b];
    for (size_t w = b * (kBlock / 64);; ++w) {
      std::uint64_t bits = m_held[w];
      const int nHeld = std::popcount(bits);
      if (n > nHeld) {
        n -= nHeld;
        continue;
      }
      for (; n > 1; --n) bits &= bits - 1;  // drops the lowest
      return static_cast<std::int32_t>(64 * w) + std::countr_zero(bits);
    }
  }

  // Takes the entry at pos out of the list.
  void Take(std::int32_t pos) {
    const SEntry& e = m_entries[pos];
    m_entries[e.prev].next = e.next;
    m_entries[e.next].prev = e.prev;
    m_held[static_cast<size_t>(pos) / 64] &= ~(std::uint64_t{1} << (pos % 64));
    --m_blockHeld[static_cast<size_t>(pos) / kBlock];
    m_cells.Remove(pos);
    --m_nCount;
  }

 private:
  // What a step reads and writes of one position, side by side, so that a
  // step touches one place in memory per position rather than one per array.
  struct SEntry {
    cv::Point2f place;
    std::int32_t spot;
    std::int32_t next, prev;
  };
  static constexpr std::int32_t kBlock = 512;

  CCandidateList(const IndexList& order, const std::vector<cv::Point2f>& places)
      : m_entries(order.size() + 1), m_held(order.size() / 64 + 1, 0),
        m_blockHeld(order.size() / kBlock + 1, 0), m_cells(places),
        m_nCount(static_cast<std::int32_t>(order.size())) {
    const std::int32_t n = m_nCount;
    for (std::int32_t i = 0; i <= n; ++i) {
      SEntry& e = m_entries[static_cast<size_t>(i)];
      if (i < n) {
        e.place = places[static_cast<size_t>(i)];
        e.spot = order[static_cast<size_t>(i)];
      }
      e.next = (i == n) ? 0 : i + 1;  // position n is the ring's anchor
      e.prev = (i == 0) ? n : i - 1;
    }
    // Every position still holds its entry.
    for (std::int32_t i = 0; i < n; ++i) {
      m_held[i / 64] |= std::uint64_t{1} << (i % 64);
      ++m_blockHeld[i / kBlock];
    }
  }

  static std::vector<cv::Point2f> Places(const std::vector<cv::Point2f>& bySpot,
                                         const SPass& pass) {
    std::vector<cv::Point2f> places = spotset::PositionsInOrder(bySpot, *pass.pOrder);
    if (!pass.bRows) {
      for (cv::Point2f& p : places) std::swap(p.x, p.y);
    }
    return places;
  }

  std::vector<SEntry> m_entries;          // one per position, then the anchor
  std::vector<std::uint64_t> m_held;      // a bit per position still holding its entry
  std::vector<std::int32_t> m_blockHeld;  // entries held per block of kBlock positions
  CPointBuckets m_cells;                  // columns along the chains, rows across
  std::int32_t m_nCount;
};

// True when the spot at place p may follow the current one at cur toward the
// front (bFront) or the back of the chain. The tests are inclusive.
bool Qualifies(const SChainSettings& cfg, const SPass& pass, const cv::Point2f& p,
               const cv::Point2f& cur, bool bFront) {
  const double dAlong = p.x, dCurAlong = cur.x;
  const double dStep = cfg.dLeastStep * pass.fPitchAlong;
  if (bFront ? !(dAlong + dStep <= dCurAlong) : !(dAlong - dStep >= dCurAlong)) return false;
  const double dCross = std::fabs(static_cast<double>(p.y) - cur.y);
  if (!(dCross <= cfg.dLargestOffset * pass.fPitchAcross)) return false;
  return !cfg.bSlopeTest || std::fabs(dAlong - dCurAlong) >= 4.0 * dCross;
}

// Better along the chain: toward the front the larger coordinate, toward the
// back the smaller; on equal coordinates the earlier entry.
bool Better(double d, std::int32_t pos, double dBest, std::int32_t best, bool bFront) {
  if (best < 0) return true;
  if (d == dBest) return pos < best;
  return bFront ? d > dBest : d < dBest;
}

// Position of the spot to add next to the one at position cur among the
// first nWindow candidates, or -1, walking them in list order.
std::int32_t WalkWindow(const SChainSettings& cfg, const SPass& pass, const CCandidateList& cand,
                        long long nWindow, std::int32_t cur, bool bFront) {
  std::int32_t best = -1;
  double dBest = 0.0;
  std::int32_t pos = cand.First();
  for (long long n = 0; n < nWindow && pos != cand.End(); ++n, pos = cand.Next(pos)) {
    if (!Qualifies(cfg, pass, cand.Place(pos), cand.Place(cur), bFront)) continue;
    const double d = cand.Place(pos).x;
    if (Better(d, pos, dBest, best, bFront)) {
      best = pos;
      dBest = d;
    }
  }
  return best;
}

// The cells and entries of column c within rows rLo..rHi: the cost of
// searching it.
long long ColumnCost(const CPointBuckets& cells, std::int32_t c, std::int32_t rLo, std::int32_t rHi) {
  long long n = 0;
  for (std::int32_t r = rLo; r <= rHi; ++r) n += 1 + static_cast<long long>(cells.Points(c, r).size());
  return n;
}

// The best qualifying candidate in the window among column c, rows rLo..rHi
// of the cells, or -1.
template <class InWindow>
std::int32_t BestInColumn(const SChainSettings& cfg, const SPass& pass, const CCandidateList& cand,
                          std::int32_t c, std::int32_t rLo, std::int32_t rHi, std::int32_t cur,
                          bool bFront, InWindow&& inWindow) {
  std::int32_t best = -1;
  double dBest = 0.0;
  for (std::int32_t r = rLo; r <= rHi; ++r) {
    for (std::int32_t pos : cand.Cells().Points(c, r)) {
      if (!Qualifies(cfg, pass, cand.Place(pos), cand.Place(cur), bFront) || !inWindow(pos)) continue;
      const double d = cand.Place(pos).x;
      if (Better(d, pos, dBest, best, bFront)) {
        best = pos;
        dBest = d;
      }
    }
  }
  return best;
}

// The same choice found through the cells. The first nWindow candidates are
// those up to the position of the nWindow-th. Columns of cells are searched
// from cur's outward along the chain, each within the band of rows that can
// hold a spot close enough across (with a slack far above the rounding of
// the test across). The first column with a qualifying candidate holds the
// winner: every farther column lies wholly farther along. A qualifying spot
// never lies beyond cur, the least step being no negative distance. A
// search that would visit more cells and entries than the window holds
// entries ends with the walk.
std::int32_t FindNext(const SChainSettings& cfg, const SPass& pass, const CCandidateList& cand,
                      long long nWindow, std::int32_t cur, bool bFront) {
  if (nWindow <= 0) return -1;
  // Positions up to First() + nWindow - 1 surely lie in the window; the
  // exact bound is looked up only for a qualifying candidate beyond.
  const long long nSure = cand.First() + nWindow - 1;
  std::int32_t nLast = nWindow >= cand.Count() ? cand.End() : -1;
  auto inWindow = [&](std::int32_t pos) {
    if (pos <= nSure) return true;
    if (nLast < 0) nLast = cand.NthPosition(static_cast<std::int32_t>(nWindow));
    return pos <= nLast;
  };
  const CPointBuckets& cells = cand.Cells();
  const cv::Point2f at = cand.Place(cur);
  const double dOffset = cfg.dLargestOffset * pass.fPitchAcross;
  const double dSlack = 1e-9 * (std::fabs(at.y) + dOffset);
  const std::int32_t rLo = cells.Row(at.y - dOffset - dSlack);
  const std::int32_t rHi = cells.Row(at.y + dOffset + dSlack);
  const bool bFromCur = cfg.dLeastStep * pass.fPitchAlong >= 0.0;
  long long nCost = 0;
  for (std::int32_t c = bFromCur ? cells.Col(at.x) : (bFront ? cells.Cols() - 1 : 0);
       c >= 0 && c < cells.Cols(); c += bFront ? -1 : 1) {
    nCost += ColumnCost(cells, c, rLo, rHi);
    if (nCost > nWindow) return WalkWindow(cfg, pass, cand, nWindow, cur, bFront);
    const std::int32_t best = BestInColumn(cfg, pass, cand, c, rLo, rHi, cur, bFront, inWindow);
    if (best >= 0) return best;
  }
  return -1;
}

// Grows from the seed at position seed toward one end; the spots come out
// nearest first.
void GrowEnd(const SChainSettings& cfg, const SPass& pass, CCandidateList& cand,
             std::int32_t seed, bool bFront, size_t nOther, IndexList& grown) {
  std::int32_t cur = seed;
  for (;;) {
    const long long nLength = 1 + static_cast<long long>(nOther + grown.size());
    const long long nWindow = std::min<long long>(cand.Count(), pass.nWindow - nLength);
    const std::int32_t pos = FindNext(cfg, pass, cand, nWindow, cur, bFront);
    if (pos < 0) return;
    cand.Take(pos);
    grown.push_back(cand.Spot(pos));
    cur = pos;
  }
}

// Builds the chains of one pass over the positions bySpot (by spot index);
// rejected chains go to leftOver in chain order. False when cancelled.
bool RunPass(CProcessState& s, const SChainSettings& cfg, const SPass& pass,
             const std::vector<cv::Point2f>& bySpot, IndexList& leftOver) {
  CCandidateList cand(bySpot, pass);
  std::vector<IndexList>& chains = *pass.pChains;
  while (cand.Count() > 0) {
    const std::int32_t seed = cand.First();
    cand.Take(seed);
    IndexList front, back;
    GrowEnd(cfg, pass, cand, seed, true, back.size(), front);
    GrowEnd(cfg, pass, cand, seed, false, front.size(), back);

    IndexList chain(front.rbegin(), front.rend());
    chain.push_back(cand.Spot(seed));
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
// that is switched off too (0x04, 0x08), else on the first ends. True when
// it aligned.
bool AlignAfterPass(CProcessState& s, bool bRows) {
  const std::uint32_t dw = s.m_dwSteps;
  const bool bSkip = (dw & (bRows ? 0x20u : 0x10u)) != 0;
  const bool bLast = (dw & (bRows ? 0x01u : 0x02u)) != 0;
  const bool bNoLast = (dw & (bRows ? 0x04u : 0x08u)) != 0;
  const std::vector<IndexList>& chains = bRows ? s.m_arrRowChains : s.m_arrColChains;
  if (bSkip || chains.empty() || (bLast && bNoLast)) return false;
  AlignEnds(s, bRows, bLast);
  return true;
}

// The second pass reads the positions the first one's alignment leaves;
// when that alignment is off and no cancel hook asks between the chains,
// the passes do not depend on each other.
bool PassesAreIndependent(const CProcessState& s, bool bFirstRows) {
  const std::uint32_t dw = s.m_dwSteps;
  const bool bSkip = (dw & (bFirstRows ? 0x20u : 0x10u)) != 0;
  const bool bLast = (dw & (bFirstRows ? 0x01u : 0x02u)) != 0;
  const bool bLastOff = bLast && (dw & (bFirstRows ? 0x04u : 0x08u)) != 0;
  return s.m_pCancel == nullptr && (bSkip || bLastOff);
}

// Both passes at once, the second on a thread of its own (or after the
// first when no thread can be had); the left-over spots in the order of one
// pass after the other. A failure of either reaches the caller.
void RunPassesTogether(CProcessState& s, const SChainSettings& cfg, const SPass& first,
                       const SPass& second, const std::vector<cv::Point2f>& bySpot,
                       IndexList& leftOver) {
  IndexList secondLeft;
  std::exception_ptr error;
  auto runSecond = [&] {
    try {
      RunPass(s, cfg, second, bySpot, secondLeft);
    } catch (...) {
      error = std::current_exception();
    }
  };
  {
    std::thread other;
    try {
      other = std::thread(runSecond);
    } catch (const std::system_error&) {
      runSecond();
    }
    struct SJoin {
      std::thread& t;
      ~SJoin() {
        if (t.joinable()) t.join();
      }
    } join{other};
    RunPass(s, cfg, first, bySpot, leftOver);
  }
  if (error) std::rethrow_exception(error);
  leftOver.insert(leftOver.end(), secondLeft.begin(), secondLeft.end());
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
  std::vector<cv::Point2f> bySpot;
  if (FAILED(spotset::BuildSpotOrders(s, &bySpot))) return 0;
  DropChains(s);

  auto pos = [&](std::int32_t spot) { return s.m_arrSpots[static_cast<size_t>(spot)]->ptPos; };
  float fPitchX = LinePitch(pos(s.m_arrXOrder.front()).x, pos(s.m_arrXOrder.back()).x, s.m_nCols);
  float fPitchY = LinePitch(pos(s.m_arrYOrder.front()).y, pos(s.m_arrYOrder.back()).y, s.m_nRows);
  // A tile one line deep has no spread across it; it takes the other
  // direction's pitch, LEDs being as far apart both ways.
  if (s.m_nCols <= 1) fPitchX = fPitchY;
  if (s.m_nRows <= 1) fPitchY = fPitchX;
  // Two lines of two-spot cells spread over one and a half pitches, too far
  // for the least step; they too take the other direction's pitch when that
  // one has a spread of its own.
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
  const SPass& firstPass = bColsFirst ? cols : rows;
  const SPass& secondPass = bColsFirst ? rows : cols;
  if (PassesAreIndependent(s, firstPass.bRows)) {
    RunPassesTogether(s, cfg, firstPass, secondPass, bySpot, leftOver);
    AlignAfterPass(s, secondPass.bRows);
  } else {
    for (const SPass* pass : {&firstPass, &secondPass}) {
      if (!RunPass(s, cfg, *pass, bySpot, leftOver) || s.IsCancelled()) return 0;
      if (AlignAfterPass(s, pass->bRows)) bySpot = spotset::SpotPositions(s);
    }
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

}  // namespace grid
