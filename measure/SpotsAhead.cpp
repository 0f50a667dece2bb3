#include "measure/SpotsAhead.h"

#include "imageprocess/RowBands.h"

namespace measure {

CSpotsAhead::CSpotsAhead(const CellArray& first, const CellArray* pSecond, size_t nCells,
                         bool bClipped, const FnNewMeasurer& newMeasurer)
    : m_nSpots(pSecond != nullptr ? 2 : 1), m_bClipped(bClipped) {
  try {
    m_values.resize(nCells * m_nSpots);
    m_made.assign(nCells * m_nSpots, 0);
    ForEachRowBand(static_cast<int>(nCells), [&](int i0, int i1) {
      std::unique_ptr<CBandMeasurer> measurer;
      try {
        measurer = newMeasurer();
      } catch (...) {
        return;  // the loop measures this band's spots
      }
      // Each spot is measured once the next one has been announced.
      const SLedPointInfo* pLast = nullptr;
      size_t nLast = 0;
      for (size_t i = static_cast<size_t>(i0); i < static_cast<size_t>(i1); ++i) {
        const SLedPointInfo* spots[2] = {first[i], pSecond != nullptr ? (*pSecond)[i] : nullptr};
        if (spots[0] == nullptr || (pSecond != nullptr && spots[1] == nullptr)) continue;
        for (size_t k = 0; k < m_nSpots; ++k) {
          measurer->Expect(*spots[k]);
          if (pLast != nullptr) Make(*measurer, *pLast, nLast);
          pLast = spots[k];
          nLast = i * m_nSpots + k;
        }
      }
      if (pLast != nullptr) Make(*measurer, *pLast, nLast);
    });
  } catch (...) {
    // Without room for the values, or threads to make them, the loop
    // measures every spot itself.
    m_made.clear();
  }
}

bool CSpotsAhead::Store(size_t i, size_t k, SLedPointInfo& spot) const {
  const size_t n = i * m_nSpots + k;
  if (n >= m_made.size() || m_made[n] == 0) return false;
  const SSpotValues& v = m_values[n];
  spot.dX = v.dX;
  spot.dY = v.dY;
  spot.dZ = v.dZ;
  if (m_bClipped) spot.nClipped = v.nClipped;
  return true;
}

void CSpotsAhead::Make(CBandMeasurer& measurer, const SLedPointInfo& spot, size_t n) {
  try {
    m_values[n] = measurer.Measure(spot);
    m_made[n] = 1;
  } catch (...) {
    // Left for the loop.
  }
}

}  // namespace measure
