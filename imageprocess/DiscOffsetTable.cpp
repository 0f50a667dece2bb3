/*
 * Sorts the disc of pixel offsets once, on first construction, then copies it into each table
 * object.
 */
#include "imageprocess/DiscOffsetTable.h"

#include <algorithm>
#include <cmath>

namespace {

// The offsets never change, so one table serves every processor.
std::vector<SDiscOffset> BuildOffsets() {
  std::vector<SDiscOffset> v;
  v.reserve(CDiscOffsetTable::kCapacity);
  // Reaching 99 is enough: 100 * 100 is already 10000, which the test below excludes.
  for (std::int32_t dx = -99; dx <= 99; ++dx) {
    for (std::int32_t dy = -99; dy <= 99; ++dy) {
      std::int32_t d2 = dx * dx + dy * dy;
      if (d2 < 10000) v.push_back({dx, dy, std::sqrt(static_cast<float>(d2))});
    }
  }
  // std::sort is not stable, so the tie-breaks fix the order: distance 1 gives (-1,0), (0,-1),
  // (0,1), (1,0).
  std::sort(v.begin(), v.end(), [](const SDiscOffset& a, const SDiscOffset& b) {
    std::int32_t da = a.dx * a.dx + a.dy * a.dy, db = b.dx * b.dx + b.dy * b.dy;
    if (da != db) return da < db;
    if (a.dx != b.dx) return a.dx < b.dx;
    return a.dy < b.dy;
  });
  return v;
}

}  // namespace

CDiscOffsetTable::CDiscOffsetTable() {
  static const std::vector<SDiscOffset> kOffsets = BuildOffsets();
  m_pEntries = kOffsets;
}
