// A cancel hook for the step tests: counts its questions and answers
// "cancelled" from question n on (1-based); n = 0 never cancels.
#pragma once
#include <cstdint>

#include "imageprocess/ImageProcess.h"

namespace testsupport {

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

}  // namespace testsupport
