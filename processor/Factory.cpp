// The factory: picks the processor class by mode and initialises it.
#include <memory>
#include <new>

#include "processor/ImageProcessor.h"

namespace {

std::unique_ptr<CImageProcessBase> NewProcessor(std::int32_t nMode) {
  switch (nMode) {
    case MODE_ONE_SPOT:
      return std::unique_ptr<CImageProcessBase>(new (std::nothrow) CImageProcess());
    case MODE_DIAGONAL_UL_LR:
    case MODE_DIAGONAL_UR_LL:
      return std::unique_ptr<CImageProcessBase>(new (std::nothrow) C2RImageProcess());
    default:
      return nullptr;
  }
}

bool ModeKnown(std::int32_t nMode) {
  return nMode == MODE_ONE_SPOT || nMode == MODE_DIAGONAL_UL_LR || nMode == MODE_DIAGONAL_UR_LL;
}

}  // namespace

HRESULT CreateImageProcess(IImageProcess** ppOut, const std::uint8_t* pData24,
                           const std::uint8_t* pData48, std::int32_t nWidth,
                           std::int32_t nHeight, std::int32_t nColor, std::int32_t nMode,
                           std::int32_t nCols, std::int32_t nRows, std::uint32_t dwSteps,
                           ICancelCheck* pCancel, std::uintptr_t cookie,
                           const std::uint8_t* pOptions,
                           const SPixelCorrectionTable* pPixelCorrection) {
  if (ppOut == nullptr) return E_NULL_OUT;
  if (!ModeKnown(nMode)) return E_FAIL;
  // The constructor builds the option lists and the offset table, which may
  // fail to allocate; that must not escape the factory.
  std::unique_ptr<CImageProcessBase> pProc;
  HRESULT hr = GuardedCall([&] {
    pProc = NewProcessor(nMode);
    return pProc ? S_OK : E_OUTOFMEMORY;
  });
  if (FAILED(hr)) return hr;
  hr = pProc->Init(pData24, pData48, nWidth, nHeight, nColor, nMode, nCols, nRows,
                           dwSteps, pCancel, cookie, pOptions, pPixelCorrection);
  if (FAILED(hr)) return hr;
  IImageProcess* pTemp = nullptr;
  hr = pProc->QueryInterface(IID_IImageProcess, reinterpret_cast<void**>(&pTemp));
  if (FAILED(hr)) return hr;
  pProc.release();  // pTemp's reference owns the object now
  *ppOut = pTemp;
  pTemp->AddRef();
  pTemp->Release();
  return hr;
}
