// The FITS route: the QSI plug-in's decoder through CFITSIO, then the
// job's staging of a decoded image into a processor.
#include "app/Staging.h"
#include "camera/Camera.h"
#include "fuzz/FuzzSupport.h"

namespace {

void CheckDecoder(ICamera* pCamera, const std::string& path) {
  SImage16* pImage = nullptr;
  const HRESULT hr = pCamera->DecodeImage(path, &pImage);
  fuzz::Check(SUCCEEDED(hr) == (pImage != nullptr), "an image exactly when decoding succeeded");
  if (pImage == nullptr) return;
  fuzz::Check(pImage->nWidth > 0 && pImage->nHeight > 0, "a decoded image has pixels");
  fuzz::Check(pImage->samples.size() == static_cast<std::size_t>(pImage->nWidth) *
                                            static_cast<std::size_t>(pImage->nHeight),
              "one sample per pixel");
  pCamera->FreeImage(&pImage);
  fuzz::Check(pImage == nullptr, "FreeImage clears the pointer");
}

void CheckStaging(ICamera* pCamera, const std::string& path) {
  const SAnalyzeCommand cmd =
      ParseCommandBlock(BuildCommandBlock(u"photo.fit", u"photo.bri", 0, 0, 0, 10, 0));
  SStagedPhoto staged;
  const HRESULT hr = StagePhoto(pCamera, {&cmd, path, 0, 4, 3}, &staged);
  fuzz::Check(SUCCEEDED(hr) == (staged.pProcess != nullptr),
              "a processor exists exactly when staging succeeded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteScratchFile("photo.fit", data, size);
  ICamera* pCamera = nullptr;
  fuzz::Check(SUCCEEDED(CreateCameraQSI(&pCamera)), "the QSI plug-in is created");
  CheckDecoder(pCamera, path);
  CheckStaging(pCamera, path);
  pCamera->Release();
  return 0;
}
