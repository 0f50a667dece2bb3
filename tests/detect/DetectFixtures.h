// Small helpers for the detection tests: spot records at given positions and
// a cancel hook that stops after a set number of questions.
#pragma once
#include <memory>
#include <vector>

#include "imageprocess/ProcessState.h"

namespace detecttest {

inline std::unique_ptr<SLedPointInfo> MakeSpot(float x, float y) {
  auto p = std::make_unique<SLedPointInfo>();
  p->ptCenter = p->ptPos = p->ptBoxCenter = cv::Point2f(x, y);
  return p;
}

inline void AddSpots(CProcessState& s, const std::vector<cv::Point2f>& pts) {
  for (const cv::Point2f& p : pts) s.m_arrSpots.push_back(MakeSpot(p.x, p.y));
}

// Answers "cancelled" from the n-th question on (1-based); 0 never cancels.
class CCountingCancel : public ICancelCheck {
 public:
  explicit CCountingCancel(int cancelFrom) : m_cancelFrom(cancelFrom) {}
  std::int32_t IsCancelled(std::uintptr_t) override {
    ++m_nAsked;
    return (m_cancelFrom > 0 && m_nAsked >= m_cancelFrom) ? 1 : 0;
  }
  HRESULT QueryInterface(const GUID&, void** pp) override {
    *pp = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  int m_nAsked = 0;

 private:
  int m_cancelFrom;
};

}  // namespace detecttest
