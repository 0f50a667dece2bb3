/*
 * Decodes a photo file in one call into a newly allocated image, instead of handing out a reader
 * object. The factory returns the camera with one reference; DecodeImage then passes ownership of
 * an image to the caller, who gives it back through FreeImage. The class keeps no state between
 * calls.
 */
#include <new>

#include "camera/Camera.h"
#include "camera/Fits.h"
#include "camera/PixelCorrection.h"
#include "platform/RefCounted.h"

namespace {

// Plug-in for photo files: monochrome FITS (decoded here) and the system's
// own 48-bit raw file (read by the job itself).
class CCameraQSI final : public CRefCounted<ICamera> {
 public:
  HRESULT QueryInterface(const GUID& iid, void** ppv) override {
    return QueryFor(IID_IUnknown, iid, ppv);
  }
  HRESULT Initialize() override { return S_OK; }
  std::int32_t GetSourceKind() override { return 1; }
  std::string GetExtension(std::int32_t index) override {
    return index == 0 ? "fit" : index == 1 ? "rgb48" : std::string();
  }
  void ReleaseBuffer(std::uint8_t* pBuffer) override { delete[] pBuffer; }
  HRESULT CreateReader(IPhotoReader** ppReader) override {
    if (ppReader) *ppReader = nullptr;
    return E_NOTIMPL;
  }
  HRESULT LoadPixelCorrection(const std::string& path, SPixelCorrectionTable** ppTable) override {
    return ReadPixelCorrectionFile(path, ppTable);
  }
  // Takes the pointer's address so that it can be nulled: a second call then deletes null, which
  // does nothing.
  void FreeImage(SImage16** ppImage) override {
    if (ppImage) {
      delete *ppImage;
      *ppImage = nullptr;
    }
  }
  // The image reaches *ppImage only after ReadFitsImage succeeds; on failure the partly filled one
  // is deleted here and the caller sees null.
  HRESULT DecodeImage(const std::string& path, SImage16** ppImage) override {
    if (ppImage == nullptr) return E_INVALIDARG;
    *ppImage = nullptr;
    SImage16* pImage = new (std::nothrow) SImage16();
    if (pImage == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = ReadFitsImage(path, pImage);
    if (FAILED(hr)) {
      delete pImage;
      return hr;
    }
    *ppImage = pImage;
    return S_OK;
  }
};

}  // namespace

HRESULT CreateCameraQSI(ICamera** ppOut) {
  if (ppOut == nullptr) return E_NULL_OUT;
  *ppOut = new (std::nothrow) CCameraQSI();
  if (*ppOut == nullptr) return E_OUTOFMEMORY;
  (*ppOut)->AddRef();
  return S_OK;
}
