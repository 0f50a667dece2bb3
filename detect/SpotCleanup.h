// The removal of isolated spots: stray detections far from every other spot
// in both x and y order.
#pragma once
#include "imageprocess/ProcessState.h"

namespace detect {

HRESULT RemoveIsolatedSpots(CProcessState& s);

}  // namespace detect
