// Image-bits views: a cursor on one pixel of a 3-channel image that hands
// out its channel values, so one measurement serves the 8-bit working image
// and the 16-bit full-depth image alike. MoveTo addresses the whole pixel
// buffer (a region of interest is ignored) and checks nothing: callers keep
// row and column inside the image.
//
// Header-only, because the measurement room uses the views and the
// processor room links the measurement room.
#pragma once
#include <cstdint>

#include <opencv2/core.hpp>

#include "platform/RefCounted.h"

// {83EFC644-1A25-4EC8-91B7-58D654B49660}
inline constexpr GUID IID_IImageBits =
    MakeGuid(0x83EFC644, 0x1A25, 0x4EC8, {0x91, 0xB7, 0x58, 0xD6, 0x54, 0xB4, 0x96, 0x60});

struct IImageBits : IUnknown {
  virtual void MoveTo(const cv::Mat& image, std::int32_t row, std::int32_t column) = 0;
  virtual std::uint32_t GetValue(std::int32_t channel) = 0;
};

// 8-bit, 3 channels; channel order that of the image (blue, green, red).
class CImage24Bits final : public CRefCounted<IImageBits> {
 public:
  HRESULT QueryInterface(const GUID& iid, void** ppv) override { return QueryFor(IID_IImageBits, iid, ppv); }
  void MoveTo(const cv::Mat& image, std::int32_t row, std::int32_t column) override {
    m_pPos = image.datastart + static_cast<std::ptrdiff_t>(row) * static_cast<std::ptrdiff_t>(image.step[0]) +
             static_cast<std::ptrdiff_t>(column) * 3;
  }
  std::uint32_t GetValue(std::int32_t channel) override { return m_pPos[channel]; }

 private:
  const std::uint8_t* m_pPos = nullptr;
};

// 16-bit, 3 channels; channel order that of the image (red, green, blue).
class CImage48Bits final : public CRefCounted<IImageBits> {
 public:
  HRESULT QueryInterface(const GUID& iid, void** ppv) override { return QueryFor(IID_IImageBits, iid, ppv); }
  void MoveTo(const cv::Mat& image, std::int32_t row, std::int32_t column) override {
    m_pPos = image.datastart + static_cast<std::ptrdiff_t>(row) * static_cast<std::ptrdiff_t>(image.step[0]) +
             static_cast<std::ptrdiff_t>(column) * 6;
  }
  std::uint32_t GetValue(std::int32_t channel) override {
    return reinterpret_cast<const std::uint16_t*>(m_pPos)[channel];
  }

 private:
  const std::uint8_t* m_pPos = nullptr;
};

// kind 0: CImage24Bits, 1: CImage48Bits. *ppOut receives one reference.
inline HRESULT CreateImageBits(IImageBits** ppOut, std::int32_t kind) {
  if (ppOut == nullptr) return E_NULL_OUT;
  IImageBits* p = nullptr;
  if (kind == 0) {
    p = new CImage24Bits();
  } else if (kind == 1) {
    p = new CImage48Bits();
  } else {
    return E_FAIL;
  }
  IImageBits* tmp = nullptr;
  HRESULT hr = p->QueryInterface(IID_IImageBits, reinterpret_cast<void**>(&tmp));
  if (FAILED(hr)) {
    p->AddRef();
    p->Release();
    return hr;
  }
  *ppOut = tmp;
  tmp->AddRef();
  tmp->Release();
  return hr;
}
