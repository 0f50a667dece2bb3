#include <new>

#include "camera/FileCamera.h"
#include "camera/qsi/Fits.h"

namespace {

// Plug-in for photo files: monochrome FITS (decoded here) and the system's
// own 48-bit raw file (read by the job itself).
class CCameraQSI final : public CFileCamera {
 public:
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

HRESULT CreateCameraQSI(ICamera** ppOut) { return CreateWithReference<CCameraQSI>(ppOut); }
