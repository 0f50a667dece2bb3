// Placeholders until outer line fitting and perspective compensation land.
#include "detect/OuterLines.h"
#include "detect/Perspective.h"

namespace detect {
HRESULT FitOuterLines(CProcessState&) { return 1; }
HRESULT RectifyToGrid(CProcessState&) { return E_NOTIMPL; }
HRESULT CompensatePerspective(CProcessState&) { return 1; }
}  // namespace detect
