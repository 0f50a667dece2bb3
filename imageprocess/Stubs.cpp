// Placeholder until the processor lands.
#include "imageprocess/ImageProcess.h"

// Rejects a null ppOut with E_NULL_OUT and otherwise returns E_NOTIMPL, leaving *ppOut unwritten,
// so a caller must test the result before using the pointer.
HRESULT CreateImageProcess(IImageProcess** ppOut, const std::uint8_t*, const std::uint8_t*,
                           std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           std::int32_t, std::int32_t, std::uint32_t, ICancelCheck*,
                           std::uintptr_t, const std::uint8_t*, const SPixelCorrectionTable*) {
  if (ppOut == nullptr) return E_NULL_OUT;
  return E_NOTIMPL;
}
