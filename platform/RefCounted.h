// Atomic reference counting for our IUnknown-style objects.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/Com.h"

// Implements AddRef/Release over an atomic count that starts at 0; the
// object deletes itself when the count returns to 0.
template <class Interface>
class CRefCounted : public Interface {
 public:
  std::uint32_t AddRef() override { return static_cast<std::uint32_t>(++m_nRef); }
  std::uint32_t Release() override {
    std::int32_t n = --m_nRef;
    if (n == 0) {
      delete this;
      return 0;
    }
    return static_cast<std::uint32_t>(n);
  }

 protected:
  // Answers for IUnknown and the one interface identifier given.
  HRESULT QueryFor(const GUID& own, const GUID& iid, void** ppv) {
    if (ppv == nullptr) return E_INVALIDARG;
    if (iid == IID_IUnknown || iid == own) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  std::atomic<std::int32_t> m_nRef{0};
};
