/*
 * Reduces a rendered colour photo to one channel and stores it. RenderPhoto fills the colour
 * samples and the truth, each pixel's triple becomes its luma, and that one buffer feeds the FITS
 * writer and, when a twin path is given, the raw writer, so both files carry identical samples.
 * The truth keeps the per-channel fluxes of the render.
 */
#include "tools/RenderFits.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "app/Staging.h"
#include "camera/qsi/Fits.h"

namespace {

// The 48-bit raw file with each sample in all three channels.
bool WriteGreyRaw48(const std::string& path, const std::vector<std::uint16_t>& mono,
                    std::int32_t nWidth, std::int32_t nHeight) {
  // 32 bytes of header, then 6 per pixel: three channels of two bytes each.
  std::vector<std::uint8_t> bytes(32 + mono.size() * 6);
  WriteRaw48Header(bytes.data(), nWidth, nHeight);
  std::uint8_t* d = bytes.data() + 32;
  for (const std::uint16_t v : mono) {
    for (int c = 0; c < 3; ++c, d += 2) {
      d[0] = static_cast<std::uint8_t>(v);  // little-endian
      d[1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the one test after it covers a failed open, write
  // or flush.
  out.close();
  if (out) return true;
  std::remove(path.c_str());
  return false;
}

}  // namespace

bool RenderFitsFile(const SRenderParams& p, const std::string& path, const SFitsRendering& how,
                    SRenderTruth* pTruth, std::string* pError) {
  std::vector<std::uint16_t> rgb;
  if (!RenderPhoto(p, pTruth, &rgb, pError)) return false;
  std::vector<std::uint16_t> mono(rgb.size() / 3);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    const double flux[3] = {static_cast<double>(rgb[3 * i]), static_cast<double>(rgb[3 * i + 1]),
                            static_cast<double>(rgb[3 * i + 2])};
    // At most 65535: the weights sum to 1.
    mono[i] = static_cast<std::uint16_t>(Luma(flux) + 0.5);
  }
  if (FAILED(WriteFitsImage(path, mono.data(), pTruth->nWidth, pTruth->nHeight, how.eRowOrder))) {
    *pError = "cannot write " + path;
    return false;
  }
  // By now the FITS file is written, and it stays when the twin fails.
  if (!how.strTwin.empty() && !WriteGreyRaw48(how.strTwin, mono, pTruth->nWidth, pTruth->nHeight)) {
    *pError = "cannot write " + how.strTwin;
    return false;
  }
  return true;
}
