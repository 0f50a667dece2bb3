// Row and column chains: the spots of one grid row (left to right) or one
// grid column (top to bottom). One algorithm; the two-spot variant (modes 1
// and 2) differs only in its constants.
#pragma once
#include "imageprocess/ProcessState.h"

namespace grid {

// 1 when at least one spot was left over, else 0.
std::int32_t BuildChains(CProcessState& s, std::int32_t first, bool bTwoSpot);

}  // namespace grid
