// Both plug-ins decode in processes of their own: a decoder that crashes,
// overruns a buffer or hangs ends its own process, the photo is answered
// as damaged, and the plug-in goes on with the next photo.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "camera/Camera.h"
#include "camera/DngFixture.h"
#include "camera/qsi/Fits.h"
#include "platform/IsolatedDecoder.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

// Decodes path with the plug-in its extension names: the Canon reader's
// Open and ReadPixels, or the QSI plug-in's DecodeImage.
HRESULT Decode(const std::string& path) {
  const bool bFits = platform::ExtensionOf(path) == "fit";
  ICamera* pCamera = nullptr;
  EXPECT_EQ(bFits ? CreateCameraQSI(&pCamera) : CreateCameraCanon(&pCamera), S_OK);
  HRESULT hr = E_FAIL;
  if (bFits) {
    SImage16* pImage = nullptr;
    hr = pCamera->DecodeImage(path, &pImage);
    EXPECT_EQ(SUCCEEDED(hr), pImage != nullptr);
    pCamera->FreeImage(&pImage);
  } else {
    IPhotoReader* pReader = nullptr;
    EXPECT_EQ(pCamera->CreateReader(&pReader), S_OK);
    std::int32_t w = 0, h = 0;
    std::uint8_t* pBuffer = nullptr;
    hr = pReader->Open(path);
    if (SUCCEEDED(hr)) hr = pReader->ReadPixels(&w, &h, &pBuffer, 0, nullptr);
    EXPECT_EQ(SUCCEEDED(hr), pBuffer != nullptr);
    pCamera->ReleaseBuffer(pBuffer);
    pReader->Release();
  }
  pCamera->Release();
  return hr;
}

// A good photo for each plug-in.
std::vector<std::string> GoodPhotos(const TempDir& dir) {
  const std::string raw = dir / "good.cr2", fits = dir / "good.fit";
  dngfixture::SDngPhoto dng;
  testsupport::WriteFile(raw, dngfixture::MakeDng(dng));
  const std::vector<std::uint16_t> samples(32 * 24, 1000);
  EXPECT_EQ(WriteFitsImage(fits, samples.data(), 32, 24), S_OK);
  return {raw, fits};
}

// A decoder made to crash or hang by the isolation's test hook (with a
// limit of 1 s) is answered as damaged.
TEST(IsolatedDecoding, DecoderThatCrashesOrHangsIsDamaged) {
  const struct {
    const char* what;
    void (*hook)();
    const char* note;
  } cases[] = {
      {"crash", [] { raise(SIGSEGV); }, "crashed on "},
      {"hang", [] { for (;;) pause(); }, "took longer than 1 s on "},
  };
  TempDir dir;
  for (const std::string& photo : GoodPhotos(dir)) {
    ASSERT_EQ(Decode(photo), S_OK) << photo;
    for (const auto& c : cases) {
      SCOPED_TRACE(photo + ": " + c.what);
      platform::SetDecoderHooks({c.hook, nullptr, 1});
      testing::internal::CaptureStderr();
      const HRESULT hr = Decode(photo);
      const std::string err = testing::internal::GetCapturedStderr();
      platform::SetDecoderHooks({});
      EXPECT_EQ(hr, E_FILE_DAMAGED);
      EXPECT_NE(err.find(std::string("ledphoto: the decoder ") + c.note + photo),
                std::string::npos)
          << err;
    }
  }
}

// LibRaw overruns a buffer with strcat on a Hasselblad model name, which
// the fortified C library stops with an abort: only the decoder's process
// ends, and the same process decodes the next photo.
TEST(IsolatedDecoding, PhotoThatBreaksLibRawIsDamagedAndDecodingGoesOn) {
  TempDir dir;
  const std::string broken = dir / "broken.cr2";
  testsupport::WriteFile(broken, testsupport::ReadFile(std::string(LEDPHOTO_SOURCE_DIR) +
                                                       "/tests/camera/data/" +
                                                       "libraw-model-overflow.cr2"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(Decode(broken), E_FILE_DAMAGED);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ledphoto: the decoder crashed on " + broken), std::string::npos) << err;
  for (const std::string& photo : GoodPhotos(dir)) EXPECT_EQ(Decode(photo), S_OK) << photo;
}

}  // namespace
