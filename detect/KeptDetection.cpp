/*
 * Copies spot records out of the state and back, so that both sides own their records separately.
 */
#include "detect/KeptDetection.h"

#include "imageprocess/SpotSet.h"

namespace detect {
void CKeptDetection::Keep(const CProcessState& s) {
  Clear();
  m_spots.reserve(s.m_arrSpots.size());
  for (const auto& p : s.m_arrSpots) {
    if (p) m_spots.push_back(spotset::CopyOfSpot(*p));
  }
  m_fSpotSize = s.m_fSpotSize;
  // Set last, so a copy that throws leaves Empty() true; zero spots still count as kept.
  m_bKept = true;
}

void CKeptDetection::Clear() {
  m_spots.clear();
  m_spots.shrink_to_fit();
  m_bKept = false;
}

void CKeptDetection::Restore(CProcessState& s) const {
  // Built before the state is touched: a failed allocation here leaves it unchanged.
  SpotArray spots;
  spots.reserve(m_spots.size());
  for (const SLedPointInfo& p : m_spots) {
    spots.push_back(std::make_unique<SLedPointInfo>(spotset::CopyOfSpot(p)));
  }
  // Must precede the assignment below, which destroys whatever records the array still owns.
  s.RetireAllSpots();
  s.m_bGridUnits = false;
  s.m_arrSpots = std::move(spots);
  s.m_fSpotSize = m_fSpotSize;
}

}  // namespace detect
