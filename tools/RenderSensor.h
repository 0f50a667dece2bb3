// The renderer's sensor model: the drawn light plus background, shot and
// read noise, clipped at saturation and rounded to whole samples.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "tools/RenderSpots.h"

namespace render {

// One row of red, green, blue samples, from the top row down.
using RowSink = std::function<void(const std::vector<std::uint16_t>&)>;

// Emits the canvas as samples; the noise follows p.nSeed alone.
void EmitSensor(const SRenderParams& p, const SCanvas& canvas, const RowSink& sink);

}  // namespace render
