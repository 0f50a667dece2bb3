// The six direct statistics over a spot's visited pixels. Sums accumulate in
// double precision directly in dY. An empty walk (no visited or no passing
// pixel) gives 0 for every method.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "imageprocess/Select.h"
#include "measure/Extraction.h"
#include "measure/PixelWalk.h"

namespace measure {

namespace {

constexpr double kEuler = 2.718281828459045;
// A pixel whose weight is this many times smaller than the weight sum so far
// ends the Gaussian walk.
constexpr double kWeightCut = 65536.0;

// BT.601 luma with the 8-bit video offset, used for 16-bit data as well. The
// coefficients are the double constants, widened for the extended-precision
// sum.
constexpr long double kLumaR = 0.257;
constexpr long double kLumaG = 0.504;
constexpr long double kLumaB = 0.098;
constexpr long double kLumaOffset = 16.0;

std::vector<float> CollectValues(CSpotWalk& walk) {
  std::vector<float> v;
  walk.Run([&](const SDiscOffset&) {
    v.push_back(static_cast<float>(walk.ChannelValue()));
    return true;
  });
  return v;
}

}  // namespace

void ThresholdAverage(CSpotWalk& walk, SLedPointInfo& spot) {
  // The plain sum of the passing values, not divided by their number.
  walk.Run([&](const SDiscOffset&) {
    if (walk.Passes()) spot.dY += walk.ChannelValue();
    return true;
  });
}

void Gaussian2DWeighted(CSpotWalk& walk, SLedPointInfo& spot) {
  double dW = 0.0;
  walk.Run([&](const SDiscOffset& e) {
    const double d = e.fDist;
    const double w = std::pow(kEuler, -(d * d));
    if (w * kWeightCut < dW) return false;  // the first pixel always counts
    spot.dY += walk.ChannelValue() * w;
    dW += w;
    return true;
  });
  // No visited pixel leaves no weight: the result is 0.
  spot.dY = dW > 0.0 ? spot.dY / dW : 0.0;
}

void MeanSquareWeighted(CSpotWalk& walk, SLedPointInfo& spot) {
  std::int32_t n = 0;
  walk.Run([&](const SDiscOffset&) {
    // Squared in unsigned 32 bits: 65535 squared still fits. For code 12 the
    // mean is an integer below 65536, so its square is the same product.
    const std::uint32_t v = walk.ChannelValue();
    spot.dY += static_cast<double>(v * v);
    ++n;
    return true;
  });
  // The mean of the squares, no root; no visited pixel gives 0.
  spot.dY = n > 0 ? spot.dY / n : 0.0;
}

void FuzzyExtremum(CSpotWalk& walk, SLedPointInfo& spot) {
  const std::vector<float> v = CollectValues(walk);
  // The second largest (the largest when it occurs twice); a single value
  // is itself, no value gives 0. Channel values are never NaN or -0, so the
  // scan gives the selection's value.
  if (v.empty()) return;
  spot.dY = SelectKthLargestByScan(v.data(), static_cast<std::int32_t>(v.size()), 1);
}

void PeakClipping(CSpotWalk& walk, SLedPointInfo& spot) {
  std::vector<float> v = CollectValues(walk);
  // k = trunc(2 * dRadius), but never more than the values collected; a k of
  // 0 (tiny radius or empty walk) gives 0.
  const double dK = std::trunc(2.0 * spot.dRadius);
  if (!(dK >= 1.0) || v.empty()) return;
  const std::int32_t k = dK >= static_cast<double>(v.size()) ? static_cast<std::int32_t>(v.size())
                                                           : static_cast<std::int32_t>(dK);
  // The k largest in descending order, as a full sort would have them:
  // channel values are never NaN or -0, so equal values are the same float.
  std::partial_sort(v.begin(), v.begin() + k, v.end(), std::greater<float>());
  for (std::int32_t i = 0; i < k; ++i) spot.dY += v[i];
  const float fMean = static_cast<float>(spot.dY / k);
  spot.dY = static_cast<float>(std::pow(static_cast<double>(fMean), 2.0));
}

void YuvLuminance(CSpotWalk& walk, SLedPointInfo& spot) {
  // Every visited pixel counts, whatever the colour code; a black pixel adds
  // the offset 16.
  walk.Run([&](const SDiscOffset&) {
    const long double y = kLumaR * walk.Red() + kLumaG * walk.Green() + kLumaB * walk.Blue() +
                          kLumaOffset;
    spot.dY += static_cast<double>(static_cast<std::int64_t>(y));  // truncated toward zero
    return true;
  });
}

}  // namespace measure
