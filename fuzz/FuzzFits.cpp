// The FITS route: the QSI plug-in's decoder through CFITSIO (in a forked
// process, as in the analyser), then the job's staging of the decoded
// image into a processor.
#include <opencv2/core/utility.hpp>

#include "app/Staging.h"
#include "camera/Camera.h"
#include "camera/FileCamera.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The QSI plug-in's file part, whose decoder hands out the image the real
// one decoded: staging sees the same result without a second decoder
// process.
class CDecodedOnce final : public CFileCamera {
 public:
  CDecodedOnce(HRESULT hr, SImage16* pImage) : m_hr(hr), m_pImage(pImage) {}
  ~CDecodedOnce() override { FreeImage(&m_pImage); }
  HRESULT DecodeImage(const std::string&, SImage16** ppImage) override {
    *ppImage = m_pImage;
    m_pImage = nullptr;
    return m_hr;
  }
  void FreeImage(SImage16** ppImage) override {
    CFileCamera::FreeImage(ppImage);
    fuzz::Check(ppImage == nullptr || *ppImage == nullptr, "FreeImage clears the pointer");
  }

 private:
  HRESULT m_hr;
  SImage16* m_pImage;
};

void CheckDecoded(HRESULT hr, const SImage16* pImage) {
  fuzz::Check(SUCCEEDED(hr) == (pImage != nullptr), "an image exactly when decoding succeeded");
  if (pImage == nullptr) return;
  fuzz::Check(pImage->nWidth > 0 && pImage->nHeight > 0, "a decoded image has pixels");
  fuzz::Check(pImage->samples.size() == static_cast<std::size_t>(pImage->nWidth) *
                                            static_cast<std::size_t>(pImage->nHeight),
              "one sample per pixel");
  fuzz::Check(pImage->eRowOrder == ERowOrder::BottomUpDefault ||
                  pImage->eRowOrder == ERowOrder::BottomUp ||
                  pImage->eRowOrder == ERowOrder::TopDown,
              "a decoded FITS image says which row it took as the top");
}

void CheckStaging(HRESULT hrDecoded, SImage16* pImage, const std::string& path) {
  const ERowOrder eDecoded = pImage != nullptr ? pImage->eRowOrder : ERowOrder::Unknown;
  auto* pCamera = new CDecodedOnce(hrDecoded, pImage);
  pCamera->AddRef();
  const SAnalyzeCommand cmd =
      ParseCommandBlock(BuildCommandBlock(u"photo.fit", u"photo.bri", 0, 0, 0, 10, 0));
  SStagedPhoto staged;
  const HRESULT hr = StagePhoto(pCamera, {&cmd, path, 0, 4, 3, {}}, &staged);
  fuzz::Check(SUCCEEDED(hr) == (staged.pProcess != nullptr),
              "a processor exists exactly when staging succeeded");
  fuzz::Check(staged.eRowOrder == (SUCCEEDED(hr) ? eDecoded : ERowOrder::Unknown),
              "a staged photo keeps its decoder's row order");
  pCamera->Release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder is forked at every input: no worker thread of OpenCV's may
  // hold a lock then, so the processor's loops run in this thread.
  cv::setNumThreads(0);
  fuzz::ContainDecoderDeaths();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::SetCurrentInput(data, size);
  const std::string path = fuzz::WriteScratchFile("photo.fit", data, size);
  ICamera* pCamera = nullptr;
  fuzz::Check(SUCCEEDED(CreateCameraQSI(&pCamera)), "the QSI plug-in is created");
  SImage16* pImage = nullptr;
  const HRESULT hr = pCamera->DecodeImage(path, &pImage);
  CheckDecoded(hr, pImage);
  pCamera->Release();
  CheckStaging(hr, pImage, path);
  return 0;
}
