#include "detect/Otsu.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <mutex>

#include "imageprocess/RowBands.h"

namespace detect {
namespace {

constexpr int kLevels = 256;
using CHistogram = std::array<std::int64_t, kLevels>;

CHistogram Histogram(const cv::Mat& image) {
  CHistogram h{};
  std::mutex mutex;
  ForEachRowBand(image.rows, [&](int y0, int y1) {
    CHistogram part{};
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* row = image.ptr<std::uint8_t>(y);
      for (int x = 0; x < image.cols; ++x) ++part[row[x]];
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < kLevels; ++i) h[i] += part[i];
  });
  return h;
}

}  // namespace

// The level that maximises the between-class variance; levels whose lower
// or upper class is (nearly) empty are passed over, and on equal variances
// the lowest level wins.
double OtsuThreshold(const cv::Mat& image) {
  const CHistogram h = Histogram(image);
  // The pixel count as OpenCV takes it, a 32-bit product.
  const int nPixels =
      static_cast<int>(static_cast<unsigned>(image.cols) * static_cast<unsigned>(image.rows));
  const double scale = 1. / nPixels;
  double mu = 0;
  for (int i = 0; i < kLevels; ++i) mu += i * static_cast<double>(h[i]);
  mu *= scale;
  double mu1 = 0, q1 = 0;
  double maxSigma = 0, maxVal = 0;
  for (int i = 0; i < kLevels; ++i) {
    const double p = static_cast<double>(h[i]) * scale;
    mu1 *= q1;
    q1 += p;
    const double q2 = 1. - q1;
    if (std::min(q1, q2) < FLT_EPSILON || std::max(q1, q2) > 1. - FLT_EPSILON) continue;
    mu1 = (mu1 + i * p) / q1;
    const double mu2 = (mu - q1 * mu1) / q2;
    const double sigma = q1 * q2 * (mu1 - mu2) * (mu1 - mu2);
    if (sigma > maxSigma) {
      maxSigma = sigma;
      maxVal = i;
    }
  }
  return maxVal;
}

}  // namespace detect
