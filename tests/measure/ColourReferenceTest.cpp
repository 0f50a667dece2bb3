// The colour pass against its one-value-at-a-time form kept here as the
// reference: the conversion of every 8-bit and 16-bit channel value in
// every channel, and whole passes over random spots, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "measure/CellLoopFixture.h"

namespace {

using measuretest::Bits;

namespace reference {

// Each row holds the weights of red, green and blue, in that order. They stay in single precision
// because double weights could round the products differently and break the bit-for-bit
// comparison.
constexpr float kToX[3] = {0.57667f, 0.18556f, 0.18823f};
constexpr float kToY[3] = {0.29734f, 0.62736f, 0.07529f};
constexpr float kToZ[3] = {0.02703f, 0.07069f, 0.99134f};

// Raises c to the power 563/256 with square roots alone: 2 + 1/8 + 1/16 + 1/128 + 1/256 is 2 +
// 51/256. The product runs from left to right in single precision, and regrouping its factors
// could change the last bit.
float Linearise(float c) {
  const float r2 = std::sqrt(c), r4 = std::sqrt(r2), r8 = std::sqrt(r4);
  const float r16 = std::sqrt(r8), r32 = std::sqrt(r16), r64 = std::sqrt(r32);
  const float r128 = std::sqrt(r64), r256 = std::sqrt(r128);
  return c * c * r8 * r16 * r128 * r256;
}

// Green and red are added first, then blue. Float addition is not associative, so another order
// can round differently.
float Row(const float k[3], float r, float g, float b) {
  const float fG = k[1] * g, fR = k[0] * r, fB = k[2] * b;
  return (fG + fR) + fB;
}

void AdobeRgbToXyz(const float rgb[3], float xyz[3]) {
  const float r = Linearise(rgb[0]), g = Linearise(rgb[1]), b = Linearise(rgb[2]);
  xyz[0] = Row(kToX, r, g, b);
  xyz[1] = Row(kToY, r, g, b);
  xyz[2] = Row(kToZ, r, g, b);
}

// Sums the converted pixels in the spot's own dX, dY and dZ, then divides by the number counted to
// leave means. With no pixel counted the division is skipped and 0 is returned.
std::int32_t MeasureColour(CProcessState& s, const cv::Mat& image, const cv::Rect& roi,
                           SLedPointInfo& spot) {
  measure::CSpotWalk walk(s, image, roi, spot, measure::CSpotWalk::kColourPass);
  const float fScale = static_cast<float>(walk.FullScale());
  std::int32_t nCount = 0;
  walk.Run([&](const SDiscOffset&) {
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
  if (nCount > 0) {
    spot.dX /= nCount;
    spot.dY /= nCount;
    spot.dZ /= nCount;
  }
  return nCount;
}

}  // namespace reference

// Comparing the bytes is stricter than ==, which would let 0 and -0 pass as equal.
bool SameXyz(const float rgb[3]) {
  float got[3], want[3];
  measure::AdobeRgbToXyz(rgb, got);
  reference::AdobeRgbToXyz(rgb, want);
  return std::memcmp(got, want, sizeof got) == 0;
}

TEST(ColourReference, EveryChannelValueConvertsBitForBit) {
  // Each value of each depth in each channel, the other two channels a
  // different value each time.
  for (const int nFull : {255, 65535}) {
    const float fScale = static_cast<float>(nFull);
    for (int v = 0; v <= nFull; ++v) {
      // Both multipliers are odd and nFull + 1 is a power of two, so w and u each take every value
      // of the range once. For v = 1 at 8 bits, w is 7932 mod 256 = 252 and u is 104736 mod 256 =
      // 32. At 16 bits the larger product no longer fits in 32 bits, hence the LL.
      const int w = static_cast<int>((v * 7919LL + 13) % (nFull + 1));
      const int u = static_cast<int>((v * 104729LL + 7) % (nFull + 1));
      const float a = static_cast<float>(v) / fScale, b = static_cast<float>(w) / fScale;
      const float c = static_cast<float>(u) / fScale;
      const float rgbs[3][3] = {{a, b, c}, {c, a, b}, {b, c, a}};
      for (const auto& rgb : rgbs) {
        ASSERT_TRUE(SameXyz(rgb)) << nFull << ": " << v << " " << w << " " << u;
      }
    }
  }
  // Values the pass never makes: above full scale, tiny, negative zero.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> any(0.0f, 4.0f);
  for (int n = 0; n < 100000; ++n) {
    // Green is at most about 4e-30, so its square underflows to zero in single precision.
    const float rgb[3] = {any(rng), any(rng) * 1e-30f, n % 2 == 0 ? -0.0f : any(rng)};
    ASSERT_TRUE(SameXyz(rgb)) << rgb[0] << " " << rgb[1] << " " << rgb[2];
  }
}

TEST(ColourReference, PassesOverRandomSpotsMatchBitForBit) {
  cv::RNG rng(91);
  int nCounted = 0;
  for (int n = 0; n < 24; ++n) {
    CProcessState s;
    measuretest::RandomPatch(rng, n % 3 != 0, false, s, nullptr);
    const std::int32_t codes[] = {0, 1, 2, 12, 14};
    s.m_nColor = codes[n % 5];
    s.m_optBoundary.Select(n % 4 == 3 ? opt::kOuterContour : opt::kCircleBoundary);
    const cv::Mat& image = measuretest::Working(s);
    for (const auto& p : s.m_arrSpots) {
      if (n % 4 == 3) {
        const cv::Point c(static_cast<int>(p->rcBox.x + 2), static_cast<int>(p->rcBox.y + 2));
        p->pBoundary = std::make_unique<std::vector<cv::Point>>(
            std::vector<cv::Point>{c + cv::Point(-4, -3), c + cv::Point(4, -4), c + cv::Point(3, 4),
                                   c + cv::Point(-3, 3)});
      }
      const cv::Rect roi = measuretest::RefSquare(*p, s.m_fSpotSize, image);
      const std::int32_t nWant = reference::MeasureColour(s, image, roi, *p);
      // Both passes write to the same spot, so the reference's result has to be copied out before
      // the second call replaces it.
      const std::uint64_t want[3] = {Bits(p->dX), Bits(p->dY), Bits(p->dZ)};
      const std::int32_t nGot = measure::MeasureColour(s, image, roi, *p);
      const std::string what = "patch " + std::to_string(n);
      ASSERT_EQ(nGot, nWant) << what;
      ASSERT_EQ(Bits(p->dX), want[0]) << what;
      ASSERT_EQ(Bits(p->dY), want[1]) << what;
      ASSERT_EQ(Bits(p->dZ), want[2]) << what;
      nCounted += nWant > 0 ? 1 : 0;
    }
  }
  // Guards against agreement on nothing: more than 300 spots, over 12 a patch on average, must
  // have had a pixel counted.
  EXPECT_GT(nCounted, 300);
}

}  // namespace
