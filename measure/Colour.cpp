// The colour pass: the mean CIE X, Y, Z of a spot's lit pixels, each pixel's
// camera R, G, B taken as Adobe RGB (1998) values.
#include <cmath>

#include "measure/Extraction.h"
#include "measure/PixelWalk.h"

namespace measure {

namespace {

// Adobe RGB (1998) primaries with D65 white, Y of white = 1.
constexpr float kToX[3] = {0.57667f, 0.18556f, 0.18823f};
constexpr float kToY[3] = {0.29734f, 0.62736f, 0.07529f};
constexpr float kToZ[3] = {0.02703f, 0.07069f, 0.99134f};

// c raised to 563/256 = 2 + 1/8 + 1/16 + 1/128 + 1/256, the roots by repeated
// single-precision square roots.
float Linearise(float c) {
  const float r2 = std::sqrt(c), r4 = std::sqrt(r2), r8 = std::sqrt(r4);
  const float r16 = std::sqrt(r8), r32 = std::sqrt(r16), r64 = std::sqrt(r32);
  const float r128 = std::sqrt(r64), r256 = std::sqrt(r128);
  return c * c * r8 * r16 * r128 * r256;
}

// (G' term + R' term) + B' term, in single precision.
float Row(const float k[3], float r, float g, float b) {
  const float fG = k[1] * g, fR = k[0] * r, fB = k[2] * b;
  return (fG + fR) + fB;
}

}  // namespace

void AdobeRgbToXyz(const float rgb[3], float xyz[3]) {
  const float r = Linearise(rgb[0]), g = Linearise(rgb[1]), b = Linearise(rgb[2]);
  xyz[0] = Row(kToX, r, g, b);
  xyz[1] = Row(kToY, r, g, b);
  xyz[2] = Row(kToZ, r, g, b);
}

std::int32_t MeasureColour(CProcessState& s, const cv::Mat& image, const cv::Rect& roi,
                           SLedPointInfo& spot) {
  CSpotWalk walk(s, image, roi, spot, CSpotWalk::kColourPass);
  const float fScale = static_cast<float>(walk.FullScale());
  std::int32_t nCount = 0;
  walk.Run([&](const SDiscOffset&) {
    // The colour code only decides which pixels count; the colour always
    // comes from all three channels.
    if (!walk.Passes()) return true;
    const float rgb[3] = {static_cast<float>(walk.Red()) / fScale,
                          static_cast<float>(walk.Green()) / fScale,
                          static_cast<float>(walk.Blue()) / fScale};
    float xyz[3];
    AdobeRgbToXyz(rgb, xyz);
    spot.dX += xyz[0];
    spot.dY += xyz[1];
    spot.dZ += xyz[2];
    ++nCount;
    return true;
  });
  // No counted pixel leaves the sums at 0; the caller decides what to keep.
  if (nCount > 0) {
    spot.dX /= nCount;
    spot.dY /= nCount;
    spot.dZ /= nCount;
  }
  return nCount;
}

}  // namespace measure
