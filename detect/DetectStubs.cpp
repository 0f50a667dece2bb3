// Placeholders until the detection steps land.
#include "detect/Detect.h"
#include "detect/Select.h"
#include "detect/SpotCleanup.h"

namespace detect {
HRESULT ApplyPixelCorrection(CProcessState&) { return E_NOTIMPL; }
HRESULT Binarize(CProcessState&) { return E_NOTIMPL; }
HRESULT ExtractSpots(CProcessState&) { return E_NOTIMPL; }
HRESULT FilterByShape(CProcessState&) { return E_NOTIMPL; }
HRESULT FilterBySize(CProcessState&) { return E_NOTIMPL; }
HRESULT BuildSpotOrders(CProcessState&) { return E_NOTIMPL; }
void SortSpotOrder(const CProcessState&, IndexList&, std::int32_t, std::int32_t, ESortKey) {}
HRESULT RemoveSpots(CProcessState&, IndexList&) { return E_NOTIMPL; }
HRESULT RemoveIsolatedSpots(CProcessState&) { return E_NOTIMPL; }
}  // namespace detect
std::int32_t SelectKthLargest(std::int32_t*, std::int32_t, std::int32_t, std::int32_t) { return 0; }
float SelectKthLargest(float*, std::int32_t, std::int32_t, std::int32_t) { return 0; }
std::int32_t SelectKthLargest(const std::int32_t*, std::int32_t, std::int32_t) { return 0; }
float SelectKthLargest(const float*, std::int32_t, std::int32_t) { return 0; }
