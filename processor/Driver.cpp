// The processing drivers: the order of the steps, their loops and limits, and
// the cancel checks between the steps (each ends the driver with E_FAIL). A
// step's failure ends the driver with its status, except where the driver
// does not look at the result.
#include "processor/ImageProcessor.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "detect/Homography.h"
#include "detect/OuterLines.h"

namespace {
// The chain cycle runs at most twice.
constexpr int kChainCycles = 2;
// The fallback repeats the isolated-spot removal at most this often.
constexpr int kIsolatedPasses = 5;
// A chain cycle counts as enough when this many spots short of the grid.
constexpr long long kSpotShortfall = 100;
// A rectified record lies in its own cell when less than this far from it
// along both axes, in cells.
constexpr double kOwnCell = 0.5;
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
// grid units and put every spot into its nearest cell. The detection
// retires the chain cycle's records, to which the cells refer; whatever the
// fallback ends with, the spot set then holds the records the cells refer
// to, so that the perspective step rectifies and compensates those.
HRESULT CImageProcessBase::RunFallback() {
  const size_t nFirst = m_arrRetired.size();
  std::unordered_set<const SLedPointInfo*> chain;
  chain.reserve(m_arrSpots.size());
  for (const auto& p : m_arrSpots) chain.insert(p.get());
  HRESULT hr = Redetect();
  if (FAILED(hr)) return hr;
  // Only positions rectified into grid units can be mapped; pixel positions
  // would all clamp into the last cell.
  bool bMapped = false;
  CellArray chainCells;
  if (FitOuterLines() == 0 && m_arrCorners.size() == 4) {
    hr = MapToGrid(chainCells, &bMapped);
    if (FAILED(hr)) return hr;
  }
  if (bMapped) {
    KeepChainRecords(chainCells, chain, nFirst);
  } else {
    // Without a mapping the chain cycle's cells stay, and with them its spots.
    RetireAllSpots();
    TakeBackRetired(chain, nFirst);
  }
  return S_OK;
}

HRESULT CImageProcessBase::Redetect() {
  HRESULT hr = Detect();
  if (FAILED(hr)) return hr;
  if (IsCancelled()) return E_FAIL;
  hr = RemoveIsolatedSpots();
  for (int nCalls = 1; hr != 0 && nCalls < kIsolatedPasses; ++nCalls) {
    if (IsCancelled()) return E_FAIL;
    hr = RemoveIsolatedSpots();
  }
  return IsCancelled() ? E_FAIL : S_OK;
}

// The mapper writes only the cells it fills, so they all start empty; when
// it has run (*pbMapped), chainCells receives the cells as they were. A
// failed mapping changes nothing, and the cells are restored.
HRESULT CImageProcessBase::MapToGrid(CellArray& chainCells, bool* pbMapped) {
  *pbMapped = false;
  IPointToMatrix* pMapper = nullptr;
  HRESULT hr = CreatePointToMatrix(&pMapper, m_nCols, m_nRows);
  if (SUCCEEDED(hr) && pMapper != nullptr) {
    chainCells.assign(m_arrCells.size(), nullptr);
    m_arrCells.swap(chainCells);
    *pbMapped = SUCCEEDED(pMapper->MapToMatrix(m_arrSpots, m_arrCells, m_arrRetired));
    if (!*pbMapped) m_arrCells.swap(chainCells);
  }
  if (pMapper != nullptr) pMapper->Release();
  return FAILED(hr) ? hr : S_OK;
}

// A cell the mapper left empty takes back its chain-cycle record only when
// that record demonstrably belongs there: its image position, rectified like
// the mapped spots, lies less than half a cell from the cell each way (so a
// record can belong to one cell only). The image position, because the
// chain alignment has moved ptPos by whole pixels. A record taken back joins
// the spot set, which stays in row-major cell order, so that the
// perspective step treats it like the mapped spots.
void CImageProcessBase::KeepChainRecords(const CellArray& chainCells,
                                         const std::unordered_set<const SLedPointInfo*>& chain,
                                         size_t nFirst) {
  const cv::Mat H = detect::GridTransform(*this);
  if (!detect::IsUsableTransform(H) || chainCells.size() != m_arrCells.size()) return;
  std::unordered_map<const SLedPointInfo*, std::unique_ptr<SLedPointInfo>*> chainOwner, owner;
  for (size_t i = nFirst; i < m_arrRetired.size(); ++i) {
    const SLedPointInfo* p = m_arrRetired[i].get();
    if (p != nullptr && chain.count(p) != 0) chainOwner.emplace(p, &m_arrRetired[i]);
  }
  for (auto& p : m_arrSpots) {
    if (p) owner.emplace(p.get(), &p);
  }
  for (size_t k = 0; k < m_arrCells.size(); ++k) {
    SLedPointInfo* p = chainCells[k];
    const auto it = chainOwner.find(p);
    if (m_arrCells[k] != nullptr || it == chainOwner.end()) continue;
    const cv::Point2f q = detect::MapPoint(H, p->ptCenter);
    const double c = static_cast<double>(k % static_cast<size_t>(m_nCols));
    const double r = static_cast<double>(k / static_cast<size_t>(m_nCols));
    if (!(std::fabs(q.x - c) < kOwnCell && std::fabs(q.y - r) < kOwnCell)) continue;
    p->ptPos = q;
    m_arrCells[k] = p;
    owner.emplace(p, it->second);
  }
  SpotArray spots;
  spots.reserve(owner.size());
  for (SLedPointInfo* p : m_arrCells) {
    const auto it = owner.find(p);
    if (it != owner.end() && *it->second) spots.push_back(std::move(*it->second));
  }
  for (auto& p : m_arrSpots) {
    if (p) spots.push_back(std::move(p));  // a mapped spot without a cell
  }
  m_arrSpots = std::move(spots);
  DropRetiredHoles(nFirst);
}

// Moves the given records, retired at nFirst or later, back into the spot
// set in the order they were retired.
void CImageProcessBase::TakeBackRetired(const std::unordered_set<const SLedPointInfo*>& records,
                                        size_t nFirst) {
  m_arrSpots.reserve(m_arrSpots.size() + records.size());
  for (size_t i = nFirst; i < m_arrRetired.size(); ++i) {
    if (m_arrRetired[i] && records.count(m_arrRetired[i].get()) != 0) {
      m_arrSpots.push_back(std::move(m_arrRetired[i]));
    }
  }
  DropRetiredHoles(nFirst);
}

// Closes the gaps records taken back left in m_arrRetired from nFirst on.
void CImageProcessBase::DropRetiredHoles(size_t nFirst) {
  const auto first = m_arrRetired.begin() + static_cast<std::ptrdiff_t>(nFirst);
  m_arrRetired.erase(std::remove(first, m_arrRetired.end(), nullptr), m_arrRetired.end());
}
