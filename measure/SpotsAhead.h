// Spot measurements made ahead of the cell loop, on the worker threads.
//
//   CSpotsAhead ahead(cells, nullptr, nCells, false, [&] { return MakeMeasurer(); });
//   for (i ...) if (!ahead.Store(i, 0, *cells[i])) MeasureSpot(...);
//
// A spot's measurement reads only the image, the processor's settings and
// the spot's own geometry, none of which the cell loop changes, and writes
// only the spot's values. So each spot is measured on a copy ahead of the
// loop, and the loop stores the values where it measured before: what every
// spot ends with, and when the cancel hook is asked, stay as they were. A
// measurement that threw is left for the loop to make again in its place,
// so that it throws (or not) where it always did.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imageprocess/ProcessState.h"

namespace measure {

// What a measurement leaves in a spot.
struct SSpotValues {
  double dX, dY, dZ;
  std::int32_t nClipped;
};

// Measures the spots of one band of cells. Made on the band's thread, so
// that whatever scratch it keeps from spot to spot is its own.
class CBandMeasurer {
 public:
  virtual ~CBandMeasurer() = default;
  virtual SSpotValues Measure(const SLedPointInfo& spot) = 0;
  // Told of each spot one spot before it is measured, so that its pixels
  // can be on their way while the spot before is measured.
  virtual void Expect(const SLedPointInfo& /*spot*/) noexcept {}
};

class CSpotsAhead {
 public:
  using FnNewMeasurer = std::function<std::unique_ptr<CBandMeasurer>()>;

  // Measures spot k of cell i for every cell i < nCells the loop measures:
  // spot 0 from first[i], spot 1 from second[i] with pSecond (a cell then
  // needs both). bClipped: the measurement sets nClipped, so it is stored
  // too; otherwise the loop's own count stays.
  CSpotsAhead(const CellArray& first, const CellArray* pSecond, size_t nCells, bool bClipped,
              const FnNewMeasurer& newMeasurer);

  // Spot k of cell i gets the values made ahead; false when none were made,
  // and the loop measures the spot itself.
  bool Store(size_t i, size_t k, SLedPointInfo& spot) const;

 private:
  void Make(CBandMeasurer& measurer, const SLedPointInfo& spot, size_t n);

  size_t m_nSpots;
  bool m_bClipped;
  std::vector<SSpotValues> m_values;
  std::vector<std::uint8_t> m_made;  // per value: 1 when made ahead
};

}  // namespace measure
