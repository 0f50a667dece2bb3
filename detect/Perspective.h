// End-of-run perspective compensation of large grids.
#pragma once
#include "imageprocess/ProcessState.h"

namespace detect {

// 1 when there are 1000 spots or fewer (nothing done), else 0.
HRESULT CompensatePerspective(CProcessState& s);

}  // namespace detect
