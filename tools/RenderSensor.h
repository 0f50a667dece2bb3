// The renderer's sensor model: the drawn light plus background, shot and
// read noise, clipped at saturation and rounded to whole samples; with the
// colour mosaic one such sample per pixel, then demosaiced.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "tools/RenderSpots.h"

namespace render {

// One row of red, green, blue samples, from the top row down.
using RowSink = std::function<void(const std::vector<std::uint16_t>&)>;

// The background level over a w x h image: dBackground in the top-left
// corner, growing linearly by the ramp towards the far edges.
class CBackground {
 public:
  CBackground(const SRenderParams& p, std::int32_t w, std::int32_t h);
  double At(std::int32_t x, std::int32_t y) const {
    return m_dLevel * (1.0 + m_dRampX * m_fx[static_cast<std::size_t>(x)] +
                       m_dRampY * m_fy[static_cast<std::size_t>(y)]);
  }

 private:
  double m_dLevel, m_dRampX, m_dRampY;
  std::vector<double> m_fx, m_fy;  // each column's and row's share of the way across
};

// The channel the RGGB mosaic samples at pixel (x, y): 0 red at even x and
// even y, 2 blue at odd x and odd y, 1 green elsewhere.
inline int MosaicChannel(std::int32_t x, std::int32_t y) { return (x & 1) + (y & 1); }

// Emits the canvas as samples; the noise follows p.nSeed alone. With
// p.bBayer the sensor samples the mosaic and each missing channel of a
// pixel is the mean (truncated) of the samples of that colour among its
// eight neighbours inside the image.
void EmitSensor(const SRenderParams& p, const SCanvas& canvas, const RowSink& sink);

}  // namespace render
