// Cell assignment: a spot's column is the index of the column chain holding
// it, its row the first row chain, searched downward from the spot's place
// in its column chain, that holds it too.
#include "grid/Cells.h"

#include <algorithm>

#include "imageprocess/SpotSet.h"

namespace grid {
namespace {

// Spot j of column chain c, or -1 when the chain is missing or shorter, or
// names no spot.
std::int32_t ColumnSpot(const CProcessState& s, size_t c, size_t j) {
  if (c >= s.m_arrColChains.size() || j >= s.m_arrColChains[c].size()) return -1;
  const std::int32_t spot = s.m_arrColChains[c][j];
  return (spot >= 0 && static_cast<size_t>(spot) < s.m_arrSpots.size()) ? spot : -1;
}

// The first row k from j down whose row chain nStride * k + nHalf holds the
// spot, or -1.
std::int32_t FindRow(const CProcessState& s, std::int32_t spot, std::int32_t j,
                     std::int32_t nStride, std::int32_t nHalf) {
  for (std::int32_t k = j; k < s.m_nRows; ++k) {
    if (RowChainContains(s, nStride * k + nHalf, spot)) return k;
  }
  return -1;
}

bool CellsFit(const CProcessState& s, const CellArray& cells) {
  return s.m_nCols > 0 && s.m_nRows > 0 &&
         cells.size() >= static_cast<size_t>(s.m_nCols) * static_cast<size_t>(s.m_nRows);
}

SLedPointInfo*& Cell(const CProcessState& s, CellArray& cells, std::int32_t c, std::int32_t r) {
  return cells[static_cast<size_t>(c) + static_cast<size_t>(r) * static_cast<size_t>(s.m_nCols)];
}

std::int32_t AssignOneSpot(CProcessState& s) {
  if (!CellsFit(s, s.m_arrCells)) return 0;
  std::int32_t nFilled = 0;
  const size_t nCols = std::min(static_cast<size_t>(s.m_nCols), s.m_arrColChains.size());
  for (size_t i = 0; i < nCols; ++i) {
    const size_t nLength = std::min(static_cast<size_t>(s.m_nRows), s.m_arrColChains[i].size());
    for (size_t j = 0; j < nLength; ++j) {
      const std::int32_t spot = ColumnSpot(s, i, j);
      const std::int32_t k = spot < 0 ? -1 : FindRow(s, spot, static_cast<std::int32_t>(j), 1, 0);
      if (k < 0) continue;  // stays in the spot set, unassigned
      Cell(s, s.m_arrCells, static_cast<std::int32_t>(i), k) = s.m_arrSpots[spot].get();
      ++nFilled;
    }
    if (s.IsCancelled()) return 0;
  }
  return s.IsCancelled() ? 0 : nFilled;
}

// One spot of a two-spot cell: spot j of column chain nChain, placed in the
// first row from j down whose upper (nHalf 0) or lower (nHalf 1) spot row
// holds it; otherwise it joins the unmatched list.
bool PlaceHalf(CProcessState& s, CellArray& cells, std::int32_t i, std::int32_t j,
               size_t nChain, std::int32_t nHalf, IndexList& unmatched) {
  const std::int32_t spot = ColumnSpot(s, nChain, static_cast<size_t>(j));
  if (spot < 0) return false;
  const std::int32_t k = FindRow(s, spot, j, 2, nHalf);
  if (k < 0) {
    unmatched.push_back(spot);
    return false;
  }
  Cell(s, cells, i, k) = s.m_arrSpots[spot].get();
  return true;
}

std::int32_t AssignTwoSpot(CProcessState& s) {
  if (!CellsFit(s, s.m_arrCells) || !CellsFit(s, s.m_arrLowerCells)) return 0;
  // Mode 1 pairs the upper left spot with the lower right, mode 2 the upper
  // right with the lower left.
  const size_t u = (s.m_nMode == 2) ? 1 : 0;
  const size_t v = 1 - u;
  std::int32_t nFilled = 0;
  IndexList unmatched;
  for (std::int32_t i = 0; i < s.m_nCols; ++i) {
    const size_t nPair = 2 * static_cast<size_t>(i);
    for (std::int32_t j = 0; j < s.m_nRows; ++j) {
      nFilled += PlaceHalf(s, s.m_arrCells, i, j, nPair + u, 0, unmatched) ? 1 : 0;
      nFilled += PlaceHalf(s, s.m_arrLowerCells, i, j, nPair + v, 1, unmatched) ? 1 : 0;
    }
    if (s.IsCancelled()) return 0;
  }
  if (s.IsCancelled()) return 0;
  const bool bRemoving = !unmatched.empty();
  const HRESULT hr = spotset::RemoveSpots(s, unmatched);
  if (bRemoving) {
    // The chains now name spots by their old numbers; a later assignment
    // that finds no fresh chains must not read them.
    s.m_arrRowChains.clear();
    s.m_arrColChains.clear();
  }
  if (FAILED(hr) || s.IsCancelled()) return 0;
  return nFilled;
}

}  // namespace

std::int32_t AssignCells(CProcessState& s, bool bTwoSpot) {
  return bTwoSpot ? AssignTwoSpot(s) : AssignOneSpot(s);
}

bool RowChainContains(const CProcessState& s, std::int32_t k, std::int32_t spot) {
  if (k < 0 || static_cast<size_t>(k) >= s.m_arrRowChains.size()) return false;
  const IndexList& chain = s.m_arrRowChains[static_cast<size_t>(k)];
  return std::find(chain.begin(), chain.end(), spot) != chain.end();
}

}  // namespace grid
