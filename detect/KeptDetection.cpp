#include "detect/KeptDetection.h"

namespace detect {
namespace {

// Every field, the outline in a copy of its own.
SLedPointInfo CopyOf(const SLedPointInfo& src) {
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
  return p;
}

}  // namespace

void CKeptDetection::Keep(const CProcessState& s) {
  Clear();
  m_spots.reserve(s.m_arrSpots.size());
  for (const auto& p : s.m_arrSpots) {
    if (p) m_spots.push_back(CopyOf(*p));
  }
  m_fSpotSize = s.m_fSpotSize;
  m_bKept = true;
}

void CKeptDetection::Clear() {
  m_spots.clear();
  m_spots.shrink_to_fit();
  m_bKept = false;
}

void CKeptDetection::Restore(CProcessState& s) const {
  SpotArray spots;
  spots.reserve(m_spots.size());
  for (const SLedPointInfo& p : m_spots) {
    spots.push_back(std::make_unique<SLedPointInfo>(CopyOf(p)));
  }
  s.RetireAllSpots();
  s.m_bGridUnits = false;
  s.m_arrSpots = std::move(spots);
  s.m_fSpotSize = m_fSpotSize;
}

}  // namespace detect
