#include "camera/FileCamera.h"

namespace {

class CCameraQSIRaw48 final : public CFileCamera {
 public:
  // FITS photos are decoded by the QSI plug-in module.
  HRESULT DecodeImage(const std::string&, SImage16** ppImage) override {
    if (ppImage == nullptr) return E_INVALIDARG;
    *ppImage = nullptr;
    return E_FORMAT_UNSUPPORTED;
  }
};

}  // namespace

HRESULT CreateCameraQSIRaw48(ICamera** ppOut) { return CreateWithReference<CCameraQSIRaw48>(ppOut); }
