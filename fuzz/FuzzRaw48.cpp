// The 48-bit raw file and the job's staging of it: the reader refuses what
// it cannot read in full, and whatever it reads is staged into a processor.
//
// The header's four unused bytes (28-31) choose the tile: LED columns and
// rows (1 to 8), the colour code and the processing mode. The reader
// ignores them, so every seed is a valid raw file.
#include <sys/stat.h>

#include "app/Staging.h"
#include "camera/Camera.h"
#include "fuzz/FuzzSupport.h"

namespace {

void CheckReader(const std::string& path) {
  SImage16 image;
  image.nWidth = -7;  // a failed read must leave the record as it was
  if (FAILED(ReadRaw48File(path, &image))) {
    fuzz::Check(image.nWidth == -7 && image.samples.empty(), "a failed read leaves the record");
    return;
  }
  struct stat st {};
  fuzz::Check(stat(path.c_str(), &st) == 0, "the scratch file exists");
  const auto pixels = static_cast<std::uint64_t>(image.nWidth) * static_cast<std::uint64_t>(image.nHeight);
  fuzz::Check(image.nWidth > 0 && image.nHeight > 0, "a read image has pixels");
  fuzz::Check(image.samples.size() == pixels * 3, "three samples per pixel");
  fuzz::Check(static_cast<std::uint64_t>(st.st_size) >= 32 + pixels * 6,
              "a read file holds every sample it reports");
}

void CheckStaging(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const std::uint8_t tile[4] = {size > 28 ? data[28] : std::uint8_t{0},
                                size > 29 ? data[29] : std::uint8_t{0},
                                size > 30 ? data[30] : std::uint8_t{0},
                                size > 31 ? data[31] : std::uint8_t{0}};
  const SAnalyzeCommand cmd = ParseCommandBlock(
      BuildCommandBlock(u"photo.rgb48", u"photo.bri", tile[3] % 3, 0, 0, 10, 0));
  SStagingJob job{&cmd, path, static_cast<PhotoColor>(tile[2] % 17) - 1, tile[0] % 8 + 1,
                  tile[1] % 8 + 1, {}};
  ICamera* pCamera = nullptr;
  fuzz::Check(SUCCEEDED(CreateCameraQSI(&pCamera)), "the QSI plug-in is created");
  {
    SStagedPhoto staged;
    const HRESULT hr = StagePhoto(pCamera, job, &staged);
    fuzz::Check(SUCCEEDED(hr) == (staged.pProcess != nullptr),
                "a processor exists exactly when staging succeeded");
  }
  pCamera->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteScratchFile("photo.rgb48", data, size);
  CheckReader(path);
  CheckStaging(path, data, size);
  return 0;
}
