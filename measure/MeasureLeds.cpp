// The extraction driver: every cell's spot measured once, the luminance by
// the chosen method and, with STEP_COLOUR_PASS, the chromaticity of the
// colour pass scaled to that luminance.
#include <cmath>
#include <limits>
#include <new>

#include <opencv2/imgproc.hpp>

#include "measure/Extraction.h"
#include "measure/Measure.h"
#include "measure/PixelWalk.h"

namespace measure {

namespace {

// Truncates toward zero into the int range; NaN gives 0.
std::int32_t TruncToInt(double v) {
  if (!(v == v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);
}

// A region of interest clipped to the image; one wholly outside is empty,
// which makes the polygon radius 0.
cv::Rect ClipToImage(const cv::Rect& rc, const cv::Mat& image) {
  cv::Rect clipped = rc & cv::Rect(0, 0, image.cols, image.rows);
  return clipped.empty() ? cv::Rect() : clipped;
}

// The square of the spot size around the spot's centre, truncated.
cv::Rect SquareAround(const SLedPointInfo& spot, float fSpotSize) {
  const double dHalf = fSpotSize * 0.5;
  const std::int32_t nSide = TruncToInt(fSpotSize);
  return cv::Rect(TruncToInt(spot.ptCenter.x - dHalf), TruncToInt(spot.ptCenter.y - dHalf), nSide,
                  nSide);
}

const cv::Mat& WorkingImage(const CProcessState& s) {
  return s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16;
}

HRESULT MeasureOneSpotCells(CProcessState& s, size_t nCells) {
  cv::Mat& image = s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16;
  // The blur changes the working image for the rest of the run.
  if (s.m_optMethod.IsCurrent(opt::kFuzzyExtremum) && !image.empty()) {
    cv::GaussianBlur(image, image, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
  }
  for (size_t i = 0; i < nCells; ++i) {
    SLedPointInfo* spot = s.m_arrCells[i];
    if (spot == nullptr) continue;  // no measurement, no cancel check
    MeasureSpot(s, image, ClipToImage(SquareAround(*spot, s.m_fSpotSize), image), *spot);
    if (s.IsCancelled()) return E_FAIL;
  }
  return S_OK;
}

HRESULT MeasureTwoSpotCells(CProcessState& s, size_t nCells) {
  const cv::Mat& image = WorkingImage(s);  // never blurred in this mode
  for (size_t i = 0; i < nCells; ++i) {
    SLedPointInfo* upper = s.m_arrCells[i];
    SLedPointInfo* lower = s.m_arrLowerCells[i];
    if (upper == nullptr || lower == nullptr) continue;
    MeasureSpot(s, image, ClipToImage(upper->rcBox, image), *upper);
    MeasureSpot(s, image, ClipToImage(lower->rcBox, image), *lower);
    // Both records of the cell carry the cell's total.
    upper->dX += lower->dX;
    upper->dY += lower->dY;
    upper->dZ += lower->dZ;
    lower->dX = upper->dX;
    lower->dY = upper->dY;
    lower->dZ = upper->dZ;
    if (s.IsCancelled()) return E_FAIL;
  }
  return S_OK;
}

}  // namespace

void MeasureLuminance(CProcessState& s, const cv::Mat& image, const cv::Rect& roi,
                      SLedPointInfo& spot) {
  CSpotWalk walk(s, image, roi, spot, CSpotWalk::kLuminance);
  const COptionList& m = s.m_optMethod;
  // The method is re-read for every spot; a label matching none leaves 0.
  if (m.IsCurrent(opt::kThresholdAverage)) {
    ThresholdAverage(walk, spot);
  } else if (m.IsCurrent(opt::kGaussian2DWeighted)) {
    Gaussian2DWeighted(walk, spot);
  } else if (m.IsCurrent(opt::kMeanSquareWeighted)) {
    MeanSquareWeighted(walk, spot);
  } else if (m.IsCurrent(opt::kKNeighbourOutlierRejection)) {
    KNeighbourOutlierRejection(s, walk, spot);
  } else if (m.IsCurrent(opt::kFuzzyExtremum)) {
    FuzzyExtremum(walk, spot);
  } else if (m.IsCurrent(opt::kModeling)) {
    Modeling(walk, spot);
  } else if (m.IsCurrent(opt::kParabolaModeling)) {
    ParabolaModeling(walk, spot);
  } else if (m.IsCurrent(opt::kHyperbolaModel)) {
    HyperbolaModel(walk, spot);
  } else if (m.IsCurrent(opt::kExpHyperbolaModel)) {
    ExpHyperbolaModel(walk, spot);
  } else if (m.IsCurrent(opt::kPeakClipping)) {
    PeakClipping(walk, spot);
  } else if (m.IsCurrent(opt::kYuvLuminance)) {
    YuvLuminance(walk, spot);
  }
}

void MeasureSpot(CProcessState& s, const cv::Mat& image, const cv::Rect& roi, SLedPointInfo& spot) {
  MeasureLuminance(s, image, roi, spot);
  if ((s.m_dwSteps & STEP_COLOUR_PASS) == 0) return;
  const double dL = spot.dY;
  // A pass that counted no pixel has no chromaticity to offer: the spot keeps
  // the method's luminance with X = Z = 0.
  if (MeasureColour(s, image, roi, spot) == 0) {
    spot.dX = spot.dZ = 0.0;
    spot.dY = dL;
    return;
  }
  if (dL < kValidLimit && spot.dY < kValidLimit) {
    // Lit pixels always give a positive Y, so the factor is finite.
    const double f = dL / spot.dY;
    spot.dX *= f;
    spot.dY *= f;
    spot.dZ *= f;
  }
}

HRESULT MeasureLeds(CProcessState& s, bool bTwoSpot) {
  const long long nCells = static_cast<long long>(s.m_nCols) * s.m_nRows;
  if (nCells <= 0) return S_OK;
  if (s.m_arrCells.size() < static_cast<size_t>(nCells) ||
      (bTwoSpot && s.m_arrLowerCells.size() < static_cast<size_t>(nCells))) {
    return E_INVALIDARG;
  }
  try {
    return bTwoSpot ? MeasureTwoSpotCells(s, static_cast<size_t>(nCells))
                    : MeasureOneSpotCells(s, static_cast<size_t>(nCells));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace measure
