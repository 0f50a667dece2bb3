// Spot detection: the five steps Detect runs on the working image.
#pragma once
#include "imageprocess/ProcessState.h"

namespace detect {

HRESULT ApplyPixelCorrection(CProcessState& s);
HRESULT Binarize(CProcessState& s);
HRESULT ExtractSpots(CProcessState& s);
HRESULT FilterByShape(CProcessState& s);
// Number of spots removed (> 0), 0 when none was, or a negative status.
HRESULT FilterBySize(CProcessState& s);

}  // namespace detect
