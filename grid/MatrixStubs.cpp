// Placeholder until the matrix mapper lands.
#include "grid/PointToMatrix.h"

HRESULT CreatePointToMatrix(IPointToMatrix** ppOut, std::int32_t, std::int32_t) {
  if (ppOut == nullptr) return E_NULL_OUT;
  return E_NOTIMPL;
}
