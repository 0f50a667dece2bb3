// The processing drivers: the order of the steps, their loops and limits, and
// the cancel checks between the steps (each ends the driver with E_FAIL). A
// step's failure ends the driver with its status, except where the driver
// does not look at the result.
#include "processor/ImageProcessor.h"

namespace {
// The chain cycle runs at most twice.
constexpr int kChainCycles = 2;
// The fallback repeats the isolated-spot removal at most this often.
constexpr int kIsolatedPasses = 5;
// A chain cycle counts as enough when this many spots short of the grid.
constexpr long long kSpotShortfall = 100;
}  // namespace

HRESULT CImageProcessBase::Detect() {
  return GuardedCall([this] { return RunDetect(); });
}

HRESULT CImageProcessBase::Process() {
  return GuardedCall([this] { return RunProcess(); });
}

HRESULT CImageProcessBase::RunDetect() {
  HRESULT hr = ApplyPixelCorrection();
  if (FAILED(hr)) return hr;
  if (IsCancelled()) return E_FAIL;
  hr = Binarize();
  if (FAILED(hr)) return hr;
  if (IsCancelled()) return E_FAIL;
  hr = ExtractSpots();
  if (FAILED(hr)) return hr;
  if (IsCancelled()) return E_FAIL;
  FilterByShape();
  if (IsCancelled()) return E_FAIL;
  // Repeat while the size filter still removes spots; it settles by itself.
  hr = FilterBySize();
  while (hr > 0) {
    if (IsCancelled()) return E_FAIL;
    hr = FilterBySize();
  }
  return hr;
}

HRESULT CImageProcessBase::RunProcess() {
  HRESULT hr = Detect();
  if (FAILED(hr)) return hr;
  if (IsCancelled()) return E_FAIL;
  RemoveIsolatedSpots();
  if (IsCancelled()) return E_FAIL;

  // The threshold is the same in every mode, although modes 1 and 2 show two
  // spots per cell.
  const long long nEnough = static_cast<long long>(m_nRows) * m_nCols - kSpotShortfall;
  for (int nPass = 0; nPass < kChainCycles;) {
    // BuildChains, AssignCells and MeasureLeds go through the interface table,
    // so each class runs its own variant.
    if (BuildChains(1) != 0) {
      if (IsCancelled()) return E_FAIL;
      if (BuildChains(0) != 0 && IsCancelled()) return E_FAIL;
    }
    if (IsCancelled()) return E_FAIL;
    AssignCells();
    if (IsCancelled()) return E_FAIL;
    if (static_cast<long long>(m_arrSpots.size()) < nEnough) {
      hr = RunFallback();
      if (FAILED(hr)) return hr;
      break;
    }
    ++nPass;
  }

  hr = MeasureLeds();
  if (FAILED(hr)) return hr;
  if (IsCancelled()) return E_FAIL;
  hr = CompensatePerspective();
  if (FAILED(hr)) return hr;
  if (IsCancelled()) return E_FAIL;
  return hr;
}

// Too few spots after a chain cycle: detect again, clean up, rectify into
// grid units and put every spot into its nearest cell.
HRESULT CImageProcessBase::RunFallback() {
  HRESULT hr = Detect();
  if (FAILED(hr)) return hr;
  if (IsCancelled()) return E_FAIL;
  hr = RemoveIsolatedSpots();
  for (int nCalls = 1; hr != 0 && nCalls < kIsolatedPasses; ++nCalls) {
    if (IsCancelled()) return E_FAIL;
    hr = RemoveIsolatedSpots();
  }
  if (IsCancelled()) return E_FAIL;
  // Only positions rectified into grid units can be mapped; pixel positions
  // would all clamp into the last cell, so the chain cycle's cells stay.
  if (FitOuterLines() != 0 || m_arrCorners.size() != 4) return S_OK;
  return MapToGrid();
}

HRESULT CImageProcessBase::MapToGrid() {
  IPointToMatrix* pMapper = nullptr;
  HRESULT hr = CreatePointToMatrix(&pMapper, m_nCols, m_nRows);
  if (SUCCEEDED(hr) && pMapper != nullptr) pMapper->MapToMatrix(m_arrSpots, m_arrCells, m_arrRetired);
  if (pMapper != nullptr) pMapper->Release();
  return FAILED(hr) ? hr : S_OK;
}
