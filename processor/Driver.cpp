// The processing drivers: the order of the steps, their loops and limits, and
// the cancel checks between the steps (each ends the driver with E_FAIL). A
// step's failure ends the driver with its status, except where the driver
// does not look at the result.
#include "processor/ImageProcessor.h"

#include <typeinfo>

#include "detect/Detect.h"
#include "processor/Fallback.h"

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
  return RunDetectCorrected();
}

HRESULT CImageProcessBase::RunDetectCorrected() {
  HRESULT hr = Binarize();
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
  if (CanKeepDetection()) m_keptDetection.Keep(*this);
  const bool bVerify = (m_dwSteps & STEP_NO_VERIFICATION) == 0;
  if (bVerify) verify::NoteDetection(*this, m_verification);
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
  m_bProcessed = true;
  if (bVerify) {
    hr = VerifyGrid();
    if (FAILED(hr)) return hr;
  }
  m_keptDetection.Clear();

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
  m_bFallback = true;
  const fallback::SChainRecords chain = fallback::NoteChainRecords(*this);
  HRESULT hr = Redetect();
  if (FAILED(hr)) return hr;
  // Only positions rectified into grid units can be mapped; pixel positions
  // would all clamp into the last cell.
  bool bMapped = false;
  CellArray chainCells;
  if (FitOuterLines() == 0 && m_arrCorners.size() == 4) {
    IPointToMatrix* pMapper = nullptr;
    hr = CreatePointToMatrix(&pMapper, m_nCols, m_nRows);
    if (SUCCEEDED(hr) && pMapper != nullptr) {
      fallback::MapToGrid(*this, pMapper, chainCells, &bMapped);
    }
    if (pMapper != nullptr) pMapper->Release();
    if (FAILED(hr)) return hr;
  }
  if (bMapped) {
    fallback::KeepChainRecords(*this, chainCells, chain);
  } else {
    fallback::KeepChainCycle(*this, chain);
  }
  return S_OK;
}

// A grid that fails its checks is never measured. A photo too small to
// check asks the cancel hook nothing more.
HRESULT CImageProcessBase::VerifyGrid() {
  if (verify::CheckGrid(*this, m_verification) == S_OK && !m_verification.check.bRan) return S_OK;
  if (IsCancelled()) return E_FAIL;
  if (m_verification.dwFailed != 0) {
    const HRESULT hr = verify::RebuildFromLattice(*this, m_verification, m_keptDetection,
                                                  [this] { return RunDetect(); });
    if (FAILED(hr)) return hr;
    if (IsCancelled()) return E_FAIL;
  }
  const HRESULT hr = verify::RecoverEmptyCells(*this, m_verification);
  if (SUCCEEDED(hr)) verify::NoteUnmeasuredSites(*this, m_verification);
  return hr;
}

HRESULT CImageProcessBase::Redetect() {
  HRESULT hr = RepeatDetect();
  if (FAILED(hr)) return hr;
  if (IsCancelled()) return E_FAIL;
  hr = RemoveIsolatedSpots();
  for (int nCalls = 1; hr != 0 && nCalls < kIsolatedPasses; ++nCalls) {
    if (IsCancelled()) return E_FAIL;
    hr = RemoveIsolatedSpots();
  }
  return IsCancelled() ? E_FAIL : S_OK;
}

// Only our own classes, whose detection steps are known, and only without a
// cancel hook, which a repeated detection would ask: then the second
// detection of an unchanged image is the first one again.
bool CImageProcessBase::CanKeepDetection() const {
  const std::type_info& type = typeid(*this);
  return m_pCancel == nullptr && (type == typeid(CImageProcess) || type == typeid(C2RImageProcess));
}

// The pixel correction runs again in any case, since it may change the
// working image each time; when it changed nothing, the kept first
// detection stands in for the rest.
HRESULT CImageProcessBase::RepeatDetect() {
  if (m_keptDetection.Empty()) return Detect();
  bool bChanged = false;
  HRESULT hr = detect::ApplyPixelCorrection(*this, &bChanged);
  if (SUCCEEDED(hr) && !bChanged) m_keptDetection.Restore(*this);
  if (SUCCEEDED(hr) && bChanged) hr = RunDetectCorrected();
  // Kept on for the grid checks, which may assemble the first detection
  // again; the driver lets it go after them.
  return hr;
}
