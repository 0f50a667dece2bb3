// The removal of isolated spots with the neighbour search that walks every
// window position, kept for the tests as the standard the product must match
// exactly.
#pragma once
#include <vector>

#include "imageprocess/ProcessState.h"

namespace detectref {

std::vector<float> NearestInWindow(const CProcessState& s, const IndexList& order,
                                   std::int32_t h);
HRESULT RemoveIsolatedSpots(CProcessState& s);

}  // namespace detectref
