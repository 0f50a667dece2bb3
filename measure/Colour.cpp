// The colour pass: the mean CIE X, Y, Z of a spot's lit pixels, each pixel's
// camera R, G, B taken as Adobe RGB (1998) values.
#include <cstdint>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>

#include "measure/Extraction.h"
#include "measure/PixelWalk.h"

namespace measure {

namespace {

// Adobe RGB (1998) primaries with D65 white, Y of white = 1.
constexpr float kToX[3] = {0.57667f, 0.18556f, 0.18823f};
constexpr float kToY[3] = {0.29734f, 0.62736f, 0.07529f};
constexpr float kToZ[3] = {0.02703f, 0.07069f, 0.99134f};

// Four single-precision values side by side: red, green, blue and an
// unused lane, or four entries of a table; each lane rounds as a single
// value would.
using V4 = cv::v_float32x4;

// c raised to 563/256 = 2 + 1/8 + 1/16 + 1/128 + 1/256, the roots by repeated
// single-precision square roots.
V4 Linearise(V4 c) {
  const V4 r2 = cv::v_sqrt(c), r4 = cv::v_sqrt(r2), r8 = cv::v_sqrt(r4);
  const V4 r16 = cv::v_sqrt(r8), r32 = cv::v_sqrt(r16), r64 = cv::v_sqrt(r32);
  const V4 r128 = cv::v_sqrt(r64), r256 = cv::v_sqrt(r128);
  return c * c * r8 * r16 * r128 * r256;
}

// (G' term + R' term) + B' term, in single precision.
float Row(const float k[3], float r, float g, float b) {
  const float fG = k[1] * g, fR = k[0] * r, fB = k[2] * b;
  return (fG + fR) + fB;
}

void XyzOfLinear(const float lin[3], float xyz[3]) {
  xyz[0] = Row(kToX, lin[0], lin[1], lin[2]);
  xyz[1] = Row(kToY, lin[0], lin[1], lin[2]);
  xyz[2] = Row(kToZ, lin[0], lin[1], lin[2]);
}

// Entry v: channel value v of a depth normalised to its full scale and
// linearised, four values at a time.
std::vector<float> BuildLinearTable(std::uint32_t nFull) {
  std::vector<float> table(nFull + 4);
  const V4 scale = cv::v_setall_f32(static_cast<float>(nFull));
  for (std::uint32_t v = 0; v <= nFull; v += 4) {
    const V4 c(static_cast<float>(v), static_cast<float>(v + 1), static_cast<float>(v + 2),
               static_cast<float>(v + 3));
    cv::v_store(table.data() + v, Linearise(c / scale));
  }
  table.resize(nFull + 1);
  return table;
}

// The linearised channel values of 8-bit or 16-bit data, made once; a
// pixel's colour reads the entries of its three channels, which hold the
// values its conversion would compute.
const float* LinearTable(double dFullScale) {
  if (dFullScale == 255.0) {
    static const std::vector<float> k8 = BuildLinearTable(255);
    return k8.data();
  }
  static const std::vector<float> k16 = BuildLinearTable(65535);
  return k16.data();
}

}  // namespace

void AdobeRgbToXyz(const float rgb[3], float xyz[3]) {
  float lin[4];
  cv::v_store(lin, Linearise(V4(rgb[0], rgb[1], rgb[2], 0.0f)));
  XyzOfLinear(lin, xyz);
}

std::int32_t MeasureColour(CProcessState& s, const cv::Mat& image, const cv::Rect& roi,
                           SLedPointInfo& spot) {
  CSpotWalk walk(s, image, roi, spot, CSpotWalk::kColourPass);
  const float* pLinear = LinearTable(walk.FullScale());
  std::int32_t nCount = 0;
  walk.Run([&](const SDiscOffset&) {
    // The colour code only decides which pixels count; the colour always
    // comes from all three channels.
    if (!walk.Passes()) return true;
    const float lin[3] = {pLinear[walk.Red()], pLinear[walk.Green()], pLinear[walk.Blue()]};
    float xyz[3];
    XyzOfLinear(lin, xyz);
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
