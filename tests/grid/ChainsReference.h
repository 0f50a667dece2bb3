// The chain building that scans the candidate list entry by entry, kept for
// the tests as the standard the product must match exactly.
#pragma once
#include "imageprocess/ProcessState.h"

namespace gridref {

std::int32_t BuildChains(CProcessState& s, std::int32_t first, bool bTwoSpot);

}  // namespace gridref
