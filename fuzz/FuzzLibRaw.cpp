// The LibRaw route: the Canon plug-in's reader opens, describes and
// develops any raw file LibRaw recognises, LibRaw itself in a forked
// process, as in the analyser.
#include "camera/Camera.h"
#include "fuzz/FuzzSupport.h"

namespace {

void CheckReader(ICamera* pCamera, IPhotoReader* pReader, const std::string& path) {
  if (FAILED(pReader->Open(path))) return;
  SPhotoInfo info;
  fuzz::Check(SUCCEEDED(pReader->ReadInfo(&info)), "an open photo describes itself");
  // Starting at -1 makes the failure check below meaningful: the sizes can be 0 there only if
  // ReadPixels cleared them itself.
  std::int32_t w = -1, h = -1;
  std::uint8_t* pBuffer = nullptr;
  if (SUCCEEDED(pReader->ReadPixels(&w, &h, &pBuffer, 0, nullptr))) {
    fuzz::Check(pBuffer != nullptr && w > 0 && h > 0, "developed pixels exist");
    // The info is read a second time because the size that must match w and h is the one reported
    // after development.
    fuzz::Check(SUCCEEDED(pReader->ReadInfo(&info)) && info.nWidth == w && info.nHeight == h,
                "the developed size is reported");
  } else {
    fuzz::Check(pBuffer == nullptr && w == 0 && h == 0, "a failed development delivers nothing");
  }
  // Reached after success and failure alike, so the buffer may be null here. It goes back through
  // the camera, not the reader.
  pCamera->ReleaseBuffer(pBuffer);
  pReader->Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ContainDecoderDeaths();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Set before any decoding starts, so that a decoder death can be matched to these bytes.
  fuzz::SetCurrentInput(data, size);
  const std::string path = fuzz::WriteScratchFile("photo.cr2", data, size);
  ICamera* pCamera = nullptr;
  fuzz::Check(SUCCEEDED(CreateCameraCanon(&pCamera)), "the Canon plug-in is created");
  IPhotoReader* pReader = nullptr;
  fuzz::Check(SUCCEEDED(pCamera->CreateReader(&pReader)), "a reader is created");
  CheckReader(pCamera, pReader, path);
  pReader->Release();
  pCamera->Release();
  return 0;
}
