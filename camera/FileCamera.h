// What the QSI plug-in's two builds share: a plug-in for photo files
// (source kind 1) with the extensions "fit" and "rgb48". Only DecodeImage,
// the FITS decoder, differs: it needs CFITSIO, which only the plug-in
// module links.
#pragma once
#include <new>

#include "camera/Camera.h"
#include "camera/PixelCorrection.h"
#include "platform/RefCounted.h"

class CFileCamera : public CRefCounted<ICamera> {
 public:
  HRESULT QueryInterface(const GUID& iid, void** ppv) override {
    return QueryFor(IID_IUnknown, iid, ppv);
  }
  HRESULT Initialize() override { return S_OK; }
  std::int32_t GetSourceKind() override { return 1; }
  std::string GetExtension(std::int32_t index) override {
    return index == 0 || index == 1 ? kQsiExtensions[index] : std::string();
  }
  void ReleaseBuffer(std::uint8_t* pBuffer) override { delete[] pBuffer; }
  HRESULT CreateReader(IPhotoReader** ppReader) override {
    if (ppReader) *ppReader = nullptr;
    return E_NOTIMPL;
  }
  HRESULT LoadPixelCorrection(const std::string& path, SPixelCorrectionTable** ppTable) override {
    return ReadPixelCorrectionFile(path, ppTable);
  }
  void FreeImage(SImage16** ppImage) override {
    if (ppImage) {
      delete *ppImage;
      *ppImage = nullptr;
    }
  }
};

// A new object of type T with its one reference.
template <class T>
HRESULT CreateWithReference(ICamera** ppOut) {
  if (ppOut == nullptr) return E_NULL_OUT;
  *ppOut = new (std::nothrow) T();
  if (*ppOut == nullptr) return E_OUTOFMEMORY;
  (*ppOut)->AddRef();
  return S_OK;
}
