#include "tools/RenderFits.h"

#include <cstdint>
#include <vector>

#include "camera/qsi/Fits.h"

bool RenderFitsFile(const SRenderParams& p, const std::string& path, SRenderTruth* pTruth,
                    std::string* pError) {
  std::vector<std::uint16_t> rgb;
  if (!RenderPhoto(p, pTruth, &rgb, pError)) return false;
  std::vector<std::uint16_t> mono(rgb.size() / 3);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    const double flux[3] = {static_cast<double>(rgb[3 * i]), static_cast<double>(rgb[3 * i + 1]),
                            static_cast<double>(rgb[3 * i + 2])};
    // At most 65535: the weights sum to 1.
    mono[i] = static_cast<std::uint16_t>(Luma(flux) + 0.5);
  }
  if (FAILED(WriteFitsImage(path, mono.data(), pTruth->nWidth, pTruth->nHeight))) {
    *pError = "cannot write " + path;
    return false;
  }
  return true;
}
