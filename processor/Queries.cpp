// Result queries, teardown and the background measurement.
#include <algorithm>

#include "imageprocess/ImageBits.h"
#include "processor/ImageProcessor.h"

HRESULT CImageProcessBase::GetFindAreas(std::vector<SRect>& rects) {
  return GuardedCall([&] {
    for (const auto& p : m_arrSpots) {
      if (!p) continue;
      const cv::Rect& rc = p->rcBox;
      rects.push_back(SRect{rc.x, rc.y, rc.x + rc.width, rc.y + rc.height});
    }
    return S_OK;
  });
}

// A spot without an outline (circle boundary type) gets an empty array, so
// the arrays stay parallel to the spots.
HRESULT CImageProcessBase::GetContours(
    std::vector<std::unique_ptr<std::vector<cv::Point2f>>>& arrays) {
  return GuardedCall([&] {
    for (const auto& p : m_arrSpots) {
      if (!p) continue;
      auto points = std::make_unique<std::vector<cv::Point2f>>();
      if (p->pBoundary) points->assign(p->pBoundary->begin(), p->pBoundary->end());
      arrays.push_back(std::move(points));
    }
    return S_OK;
  });
}

std::int32_t CImageProcessBase::GetSpotCount() {
  const auto n = static_cast<std::int32_t>(m_arrSpots.size());
  return (m_nMode == MODE_DIAGONAL_UL_LR || m_nMode == MODE_DIAGONAL_UR_LL) ? n / 2 : n;
}

double CImageProcessBase::GetLuminance(std::int32_t c, std::int32_t r) {
  const SLedPointInfo* p = GetLed(c, r);
  return p != nullptr ? p->dY : kNoLedValue;
}

HRESULT CImageProcessBase::GetXYZ(std::int32_t c, std::int32_t r, double* pX, double* pY,
                                  double* pZ) {
  if (pX == nullptr || pY == nullptr || pZ == nullptr) return E_INVALIDARG;
  const SLedPointInfo* p = GetLed(c, r);
  if (p == nullptr) {
    *pX = *pY = *pZ = kNoLedValue;
    return E_FAIL;
  }
  *pX = p->dX;
  *pY = p->dY;
  *pZ = p->dZ;
  return S_OK;
}

HRESULT CImageProcessBase::GetCoordinate(std::int32_t c, std::int32_t r, cv::Point2f* pPoint) {
  if (pPoint == nullptr) return E_INVALIDARG;
  const SLedPointInfo* p = GetLed(c, r);
  if (p == nullptr) return E_FAIL;
  *pPoint = p->ptPos;
  return S_OK;
}

double CImageProcessBase::GetReserved() { return m_dReserved; }

HRESULT CImageProcessBase::GetProcessInfo(SProcessInfo* pInfo) {
  if (pInfo == nullptr) return E_INVALIDARG;
  pInfo->bGridUnits = m_bGridUnits;
  pInfo->bCompensated = m_bCompensated;
  pInfo->bColourPass = m_bColourPass;
  pInfo->fPitchPixels = m_fPitchPixels;
  pInfo->bFallback = m_bFallback;
  pInfo->assembly = !m_bProcessed       ? EGridAssembly::Unknown
                    : m_verification.bLatticeAssembly ? EGridAssembly::Lattice
                    : m_bFallback        ? EGridAssembly::MatrixMapping
                                         : EGridAssembly::Chains;
  const verify::SVerification& v = m_verification;
  pInfo->bVerified = v.check.bRan;
  pInfo->dwFailedChecks = v.dwFailed;
  pInfo->fLatticeRms = v.check.fRms;
  pInfo->fLatticeMax = v.check.fMax;
  pInfo->nSuggestedMode = v.nSuggestedMode;
  pInfo->nRecovered = v.nRecovered;
  pInfo->strCheckFailure = v.strFailure;
  return S_OK;
}

HRESULT CImageProcessBase::GetCellCheck(std::int32_t c, std::int32_t r, SCellCheck* pCheck) {
  if (pCheck == nullptr) return E_INVALIDARG;
  *pCheck = SCellCheck{};
  if (c < 0 || r < 0 || c >= m_nCols || r >= m_nRows) return S_OK;
  const std::size_t k = static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * m_nCols;
  if (k < m_verification.check.cells.size()) *pCheck = m_verification.check.cells[k];
  if (GetLed(c, r) == nullptr) {
    pCheck->source = ELedSource::None;
    pCheck->fResidual = 0.0f;
  } else if (pCheck->source == ELedSource::None) {
    pCheck->source = ELedSource::Detected;
  }
  return S_OK;
}

void CImageProcessBase::Uninit() {
  m_pImage8.release();
  m_pImage16.release();
  m_pBinary.release();
  m_pChannel.release();
  // Cells are emptied together with the records they refer to.
  std::fill(m_arrCells.begin(), m_arrCells.end(), nullptr);
  std::fill(m_arrLowerCells.begin(), m_arrLowerCells.end(), nullptr);
  m_arrSpots.clear();
  m_arrRetired.clear();
  m_arrRowChains.clear();
  m_arrColChains.clear();
  m_arrXOrder.clear();
  m_arrYOrder.clear();
  for (SSortedOrders& sorted : m_sortedOrders) sorted = {};
  m_keptDetection.Clear();
}

namespace {

// The reference LED of column c: the first row's LED with a valid X, else
// the last row's LED (null when that cell is empty).
const SLedPointInfo* ReferenceLed(IImageProcess& proc, std::int32_t c, std::int32_t nRows) {
  for (std::int32_t r = 0; r < nRows; ++r) {
    const SLedPointInfo* p = proc.GetLed(c, r);
    if (p != nullptr && p->dX < kValidLimit) return p;
  }
  return proc.GetLed(c, nRows - 1);
}

}  // namespace

HRESULT CImageProcessBase::MeasureBackground(const cv::Mat& image) {
  const int nType = m_pImage16.empty() ? CV_8UC3 : CV_16UC3;
  if (image.type() != nType || image.dims != 2) return E_INVALIDARG;
  m_fBackground[0] = m_fBackground[1] = m_fBackground[2] = 0.0f;
  return GuardedCall([&] { return MeasureStrip(image); });
}

// Mean red, green and blue of a strip beside the grid: left of column 0 when
// there is room, else right of the last column; the top quarter of the rows.
HRESULT CImageProcessBase::MeasureStrip(const cv::Mat& image) {
  const SLedPointInfo* pFirst = ReferenceLed(*this, 0, m_nRows);
  if (pFirst == nullptr) return S_OK;
  const std::int32_t nWidth = image.cols;
  std::int32_t x0 = 0;
  std::int32_t x1 = 0;  // one past the strip's last column
  const double dGap = pFirst->ptCenter.x - pFirst->dRadius;
  // Bounds are cut to the image before they become integers, so that no
  // position converts out of range; truncation toward zero is kept.
  if (dGap > 0) {
    x1 = static_cast<std::int32_t>(std::min(dGap * 2 / 3, static_cast<double>(nWidth)));
  } else {
    const SLedPointInfo* pLast = ReferenceLed(*this, m_nCols - 1, m_nRows);
    if (pLast == nullptr) return S_OK;
    const double x = pLast->ptCenter.x;
    if (!(0.05 * nWidth < nWidth - x + pLast->dRadius)) return S_OK;
    x0 = static_cast<std::int32_t>(std::clamp(x + 2 * pLast->dRadius, 0.0,
                                              static_cast<double>(nWidth)));
    x1 = nWidth;
  }

  const bool b48 = !m_pImage16.empty();
  IImageBits* pBits = nullptr;
  HRESULT hr = CreateImageBits(&pBits, b48 ? 1 : 0);
  if (FAILED(hr)) return hr;
  const int nRed = b48 ? 0 : 2;
  const int nBlue = b48 ? 2 : 0;
  double dSum[3] = {0.0, 0.0, 0.0};
  long long nCount = 0;
  for (std::int32_t y = 0; y < image.rows / 4; ++y) {
    for (std::int32_t x = x0; x < x1; ++x) {
      pBits->MoveTo(image, y, x);
      dSum[0] += pBits->GetValue(nRed);
      dSum[1] += pBits->GetValue(1);
      dSum[2] += pBits->GetValue(nBlue);
      ++nCount;
    }
  }
  pBits->Release();
  if (nCount == 0) return S_OK;
  for (int i = 0; i < 3; ++i) m_fBackground[i] = static_cast<float>(dSum[i] / nCount);
  return S_OK;
}
