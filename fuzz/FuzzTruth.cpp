// The render truth: the JSON reader and the truth reader refuse malformed
// text with a reason, and an accepted truth matches its own grid.
#include "fuzz/FuzzSupport.h"
#include "tools/Render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteScratchFile("photo.truth.json", data, size);
  SRenderTruth truth;
  std::string error;
  if (!ReadTruthFile(path, &truth, &error)) {
    fuzz::Check(!error.empty(), "a refused truth says why");
    return 0;
  }
  fuzz::Check(truth.nCols > 0 && truth.nRows > 0 && truth.nMode >= 0 && truth.nMode <= 2,
              "an accepted truth has a grid and a mode");
  fuzz::Check(truth.cells.size() == static_cast<std::size_t>(truth.nCols) *
                                        static_cast<std::size_t>(truth.nRows),
              "one cell per grid place");
  return 0;
}
