// Small builders shared by the processor tests: option records, padded
// pixel buffers and a counting cancel hook.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imageprocess/ImageProcess.h"

namespace fixtures {

// Three 16-byte option records with the chosen indexes in bytes 4-7.
inline std::array<std::uint8_t, 48> Options(std::int32_t nBoundary = 0, std::int32_t nMethod = 10,
                                            std::int32_t nChannel = 0) {
  std::array<std::uint8_t, 48> rec{};
  const std::int32_t idx[3] = {nBoundary, nMethod, nChannel};
  for (int i = 0; i < 3; ++i) {
    rec[16 * i] = 16;
    const auto u = static_cast<std::uint32_t>(idx[i]);
    for (int b = 0; b < 4; ++b) rec[16 * i + 4 + b] = static_cast<std::uint8_t>(u >> (8 * b));
  }
  return rec;
}

inline size_t Stride(int nWidth, int nBytesPerPixel) {
  return (static_cast<size_t>(nWidth) * nBytesPerPixel + 3) & ~size_t{3};
}

struct SRgb16 {
  std::uint16_t r, g, b;
};

// 48-bit rows (red, green, blue little-endian), padding bytes set to 0xEE so a
// conversion that reads them shows.
inline std::vector<std::uint8_t> Pixels48(int nWidth, int nHeight,
                                          const std::function<SRgb16(int x, int y)>& pixel) {
  const size_t nStride = Stride(nWidth, 6);
  std::vector<std::uint8_t> buf(nStride * nHeight, 0xEE);
  for (int y = 0; y < nHeight; ++y) {
    for (int x = 0; x < nWidth; ++x) {
      const SRgb16 p = pixel(x, y);
      const std::uint16_t s[3] = {p.r, p.g, p.b};
      for (int c = 0; c < 3; ++c) {
        buf[y * nStride + x * 6 + 2 * c] = static_cast<std::uint8_t>(s[c]);
        buf[y * nStride + x * 6 + 2 * c + 1] = static_cast<std::uint8_t>(s[c] >> 8);
      }
    }
  }
  return buf;
}

// A hook that logs every question and answers non-zero from call nStopAt on
// (never when nStopAt is 0).
class CCountingHook : public ICancelCheck {
 public:
  explicit CCountingHook(int nStopAt = 0, std::vector<std::string>* pLog = nullptr)
      : m_nStopAt(nStopAt), m_pLog(pLog) {}
  HRESULT QueryInterface(const GUID&, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  std::int32_t IsCancelled(std::uintptr_t cookie) override {
    ++nCalls;
    cookies.push_back(cookie);
    if (m_pLog != nullptr) m_pLog->push_back("?");
    return (m_nStopAt != 0 && nCalls >= m_nStopAt) ? 1 : 0;
  }

  int nCalls = 0;
  std::vector<std::uintptr_t> cookies;

 private:
  int m_nStopAt;
  std::vector<std::string>* m_pLog;
};

}  // namespace fixtures
