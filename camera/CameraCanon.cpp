/*
 * Supplies a camera of source kind 0 whose objects can be created and released but yield no photo
 * data. The factory hands out the camera, and the camera's CreateReader hands out a reader; each
 * gets one AddRef on behalf of the caller, who owes the matching Release. Neither class declares
 * fields of its own, so no call depends on an earlier one.
 */
#include "camera/Camera.h"
#include "platform/RefCounted.h"

namespace {

// Reader for Canon raw photos. Decoding is not available yet: every
// operation that needs the raw data answers E_NOTIMPL.
class CCanonReader final : public CRefCounted<IPhotoReader> {
 public:
  // No interface is granted, not even IUnknown; the out pointer is cleared so that a caller who
  // ignores the result does not use a stale one.
  HRESULT QueryInterface(const GUID&, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Open(const std::string&) override { return E_NOTIMPL; }
  HRESULT Close() override { return S_OK; }
  HRESULT ReadInfo(SPhotoInfo*) override { return E_NOTIMPL; }
  HRESULT ReadPixels(std::int32_t*, std::int32_t*, std::uint8_t**, std::int32_t,
                     const std::uint8_t*) override {
    return E_NOTIMPL;
  }
};

class CCameraCanon final : public CRefCounted<ICamera> {
 public:
  HRESULT QueryInterface(const GUID&, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Initialize() override { return S_OK; }
  std::int32_t GetSourceKind() override { return 0; }
  std::string GetExtension(std::int32_t index) override {
    return index == 0 ? "cr2" : index == 1 ? "cr3" : std::string();
  }
  void ReleaseBuffer(std::uint8_t* pBuffer) override { delete[] pBuffer; }
  HRESULT CreateReader(IPhotoReader** ppReader) override {
    if (ppReader == nullptr) return E_NULL_OUT;
    *ppReader = new CCanonReader();
    (*ppReader)->AddRef();
    return S_OK;
  }
  // Success with a null table means that there is no correction to apply, so callers must test the
  // pointer as well as the result.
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

HRESULT CreateCameraCanon(ICamera** ppOut) {
  if (ppOut == nullptr) return E_NULL_OUT;
  *ppOut = new CCameraCanon();
  (*ppOut)->AddRef();
  return S_OK;
}
