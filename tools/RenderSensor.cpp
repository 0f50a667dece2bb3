#include "tools/RenderSensor.h"

#include <algorithm>
#include <cmath>

namespace render {

void EmitSensor(const SRenderParams& p, const SCanvas& canvas, const RowSink& sink) {
  cv::RNG rng(p.nSeed * 0x9E3779B97F4A7C15ull + 1);
  const int n = canvas.w * 3;
  cv::Mat shot(1, n, CV_32F), read(1, n, CV_32F);
  std::vector<std::uint16_t> row(static_cast<std::size_t>(n));
  const double top = std::min(p.dSaturation, 65535.0);
  for (std::int32_t y = 0; y < canvas.h; ++y) {
    if (p.dGain > 0.0) rng.fill(shot, cv::RNG::NORMAL, 0.0, 1.0);
    if (p.dReadNoise > 0.0) rng.fill(read, cv::RNG::NORMAL, 0.0, 1.0);
    const float* s = canvas.At(0, y);
    const float* ns = shot.ptr<float>();
    const float* nr = read.ptr<float>();
    for (int i = 0; i < n; ++i) {
      double v = s[i] + p.dBackground;
      if (p.dGain > 0.0) v += std::sqrt(std::max(v, 0.0) / p.dGain) * ns[i];
      if (p.dReadNoise > 0.0) v += p.dReadNoise * nr[i];
      v = std::clamp(v, 0.0, top);
      row[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::floor(v + 0.5));
    }
    sink(row);
  }
}

}  // namespace render
