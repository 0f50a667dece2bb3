// Placeholders until the detection steps land.
#include "detect/Detect.h"

namespace detect {
HRESULT ApplyPixelCorrection(CProcessState&) { return E_NOTIMPL; }
HRESULT Binarize(CProcessState&) { return E_NOTIMPL; }
HRESULT ExtractSpots(CProcessState&) { return E_NOTIMPL; }
HRESULT FilterByShape(CProcessState&) { return E_NOTIMPL; }
HRESULT FilterBySize(CProcessState&) { return E_NOTIMPL; }
}  // namespace detect
