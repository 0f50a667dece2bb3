#include "camera/Camera.h"
#include "platform/RefCounted.h"

namespace {

// Plug-in for photo files: monochrome FITS and the 48-bit raw file. FITS
// decoding is not available yet.
class CCameraQSI final : public CRefCounted<ICamera> {
 public:
  HRESULT QueryInterface(const GUID&, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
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
  HRESULT LoadPixelCorrection(const std::string&, SPixelCorrectionTable** ppTable) override {
    if (ppTable) *ppTable = nullptr;
    return S_OK;
  }
  void FreeImage(SImage16** ppImage) override {
    if (ppImage) {
      delete *ppImage;
      *ppImage = nullptr;
    }
  }
  HRESULT DecodeImage(const std::string&, SImage16** ppImage) override {
    if (ppImage) *ppImage = nullptr;
    return E_NOTIMPL;
  }
};

}  // namespace

HRESULT CreateCameraQSI(ICamera** ppOut) {
  if (ppOut == nullptr) return E_NULL_OUT;
  *ppOut = new CCameraQSI();
  (*ppOut)->AddRef();
  return S_OK;
}
