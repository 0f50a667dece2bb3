// Per-LED measurement: luminance by the chosen extraction method and, with
// STEP_COLOUR_PASS, colour.
#pragma once
#include "imageprocess/ProcessState.h"

namespace measure {

HRESULT MeasureLeds(CProcessState& s, bool bTwoSpot);

}  // namespace measure
