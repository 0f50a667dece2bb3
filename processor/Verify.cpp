// The grid checks' place in the run: after the grid steps, before any LED
// is measured. A grid that fails ends the run, so that no result ever puts
// an LED into another LED's cell.
#include "processor/ImageProcessor.h"

HRESULT CImageProcessBase::VerifyGrid() {
  m_gridCheck = gridcheck::CheckGrid(*this, m_arrDetectedCentres);
  if (!m_gridCheck.bRan) return S_OK;
  if (IsCancelled()) return E_FAIL;
  m_dwFailedChecks = m_gridCheck.dwFailed;
  if (m_gridCheck.dwFailed != 0) {
    m_strCheckFailure = m_gridCheck.strWhy;
    return E_FAIL;
  }
  return S_OK;
}
