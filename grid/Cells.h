// Cell assignment from the row and column chains.
#pragma once
#include "imageprocess/ProcessState.h"

namespace grid {

// Number of cells filled by this call (both arrays counted in modes 1, 2).
std::int32_t AssignCells(CProcessState& s, bool bTwoSpot);
// True when row chain k exists and holds spot index spot.
bool RowChainContains(const CProcessState& s, std::int32_t k, std::int32_t spot);

}  // namespace grid
