// Pixel offsets ordered by distance from a spot centre: every (dx, dy) with
// dx*dx + dy*dy < 10000, by squared distance, then dx, then dy. Every spot
// walk runs on this table from its first entry outwards.
#pragma once
#include <cstdint>
#include <vector>

struct SDiscOffset {
  std::int32_t dx;
  std::int32_t dy;
  float fDist;  // single-precision root of dx*dx + dy*dy
};

class CDiscOffsetTable {
 public:
  static constexpr std::int32_t kCapacity = 31416;  // ceil(100 * 100 * pi)

  CDiscOffsetTable();

  void Rewind() { m_nCursor = 0; }
  // The entry at the cursor; advances it. Callers stop at FilledCount().
  SDiscOffset Next() { return m_pEntries[m_nCursor++]; }
  std::int32_t Cursor() const { return m_nCursor; }
  std::int32_t FilledCount() const { return static_cast<std::int32_t>(m_pEntries.size()); }
  const std::vector<SDiscOffset>& Entries() const { return m_pEntries; }

 private:
  std::vector<SDiscOffset> m_pEntries;
  std::int32_t m_nCursor = 0;
};
