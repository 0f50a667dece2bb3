// Small helpers for the step tests: spot records at given positions and the
// counting cancel hook.
#pragma once
#include <memory>
#include <vector>

#include "imageprocess/ProcessState.h"
#include "support/CountingCancel.h"

namespace testsupport {

inline std::unique_ptr<SLedPointInfo> MakeSpot(float x, float y) {
  auto p = std::make_unique<SLedPointInfo>();
  p->ptCenter = p->ptPos = p->ptBoxCenter = cv::Point2f(x, y);
  return p;
}

inline void AddSpots(CProcessState& s, const std::vector<cv::Point2f>& pts) {
  for (const cv::Point2f& p : pts) s.m_arrSpots.push_back(MakeSpot(p.x, p.y));
}

}  // namespace testsupport
