// Outer line fitting of large grids and rectification into grid units.
#pragma once
#include "imageprocess/ProcessState.h"

namespace detect {

// 1 when there are 1000 spots or fewer (nothing done), else 0.
HRESULT FitOuterLines(CProcessState& s);
HRESULT RectifyToGrid(CProcessState& s);

}  // namespace detect
