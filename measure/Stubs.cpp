// Placeholder until measurement lands.
#include "measure/Measure.h"

namespace measure {
HRESULT MeasureLeds(CProcessState&, bool) { return E_NOTIMPL; }
}  // namespace measure
