// The extraction driver: every cell's spot measured once, the luminance by
// the chosen method and, with STEP_COLOUR_PASS, the chromaticity of the
// colour pass scaled to that luminance.
#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "measure/Aperture.h"
#include "measure/Blur.h"
#include "measure/Extraction.h"
#include "measure/Measure.h"
#include "measure/PixelWalk.h"

namespace measure {

namespace {

// Truncates toward zero, held within +-2^40 so that sums of two stay exact;
// NaN gives 0.
long long Trunc(double v) {
  constexpr double kLimit = 1099511627776.0;
  if (!(v == v)) return 0;
  return static_cast<long long>(std::clamp(v, -kLimit, kLimit));
}

// A region of interest clipped to the image, as setting it on the image
// does; one wholly outside is empty, which makes the polygon radius 0.
cv::Rect ClipToImage(long long x, long long y, long long w, long long h, const cv::Mat& image) {
  const long long x0 = std::max(x, 0LL), y0 = std::max(y, 0LL);
  const long long x1 = std::min(x + w, static_cast<long long>(image.cols));
  const long long y1 = std::min(y + h, static_cast<long long>(image.rows));
  if (x1 <= x0 || y1 <= y0) return cv::Rect();
  return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                  static_cast<int>(y1 - y0));
}

cv::Rect ClipToImage(const cv::Rect& rc, const cv::Mat& image) {
  return ClipToImage(rc.x, rc.y, rc.width, rc.height, image);
}

// The square of the spot size around the spot's centre, each figure
// truncated toward zero.
cv::Rect SquareAround(const SLedPointInfo& spot, float fSpotSize, const cv::Mat& image) {
  const double dHalf = fSpotSize * 0.5;
  const long long nSide = Trunc(fSpotSize);
  return ClipToImage(Trunc(spot.ptCenter.x - dHalf), Trunc(spot.ptCenter.y - dHalf), nSide, nSide,
                     image);
}

const cv::Mat& WorkingImage(const CProcessState& s) {
  return s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16;
}

// The aperture geometry is the photo's, so it is planned once before the
// cells are measured.
std::optional<SAperturePlan> PlanIfAperture(const CProcessState& s, const cv::Mat& image) {
  if (!s.m_optMethod.IsCurrent(opt::kAperturePhotometry)) return std::nullopt;
  return PlanApertures(s, image);
}

const SAperturePlan* PlanOf(const std::optional<SAperturePlan>& plan) {
  return plan ? &*plan : nullptr;
}

HRESULT MeasureOneSpotCells(CProcessState& s, size_t nCells) {
  cv::Mat& image = s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16;
  // The blur changes the working image for the rest of the run.
  if (s.m_optMethod.IsCurrent(opt::kFuzzyExtremum) && !image.empty()) BlurWorkingImage(image);
  const std::optional<SAperturePlan> plan = PlanIfAperture(s, image);
  for (size_t i = 0; i < nCells; ++i) {
    SLedPointInfo* spot = s.m_arrCells[i];
    if (spot == nullptr) continue;  // no measurement, no cancel check
    MeasureSpot(s, image, SquareAround(*spot, s.m_fSpotSize, image), *spot, PlanOf(plan));
    if (s.IsCancelled()) return E_FAIL;
  }
  return S_OK;
}

HRESULT MeasureTwoSpotCells(CProcessState& s, size_t nCells) {
  const cv::Mat& image = WorkingImage(s);  // never blurred in this mode
  const std::optional<SAperturePlan> plan = PlanIfAperture(s, image);
  for (size_t i = 0; i < nCells; ++i) {
    SLedPointInfo* upper = s.m_arrCells[i];
    SLedPointInfo* lower = s.m_arrLowerCells[i];
    if (upper == nullptr || lower == nullptr) continue;
    MeasureSpot(s, image, ClipToImage(upper->rcBox, image), *upper, PlanOf(plan));
    MeasureSpot(s, image, ClipToImage(lower->rcBox, image), *lower, PlanOf(plan));
    // Both records of the cell carry the cell's total, and the clipped
    // count when both spots were counted.
    upper->dX += lower->dX;
    upper->dY += lower->dY;
    upper->dZ += lower->dZ;
    lower->dX = upper->dX;
    lower->dY = upper->dY;
    lower->dZ = upper->dZ;
    if (upper->nClipped >= 0 && lower->nClipped >= 0) {
      upper->nClipped += lower->nClipped;
      lower->nClipped = upper->nClipped;
    }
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
  } else if (m.IsCurrent(opt::kAperturePhotometry)) {
    MeasureByAperture(image, PlanApertures(s, image), spot, false);
  }
}

void MeasureSpot(CProcessState& s, const cv::Mat& image, const cv::Rect& roi, SLedPointInfo& spot,
                 const SAperturePlan* pPlan) {
  if (s.m_optMethod.IsCurrent(opt::kAperturePhotometry)) {
    const bool bColour = (s.m_dwSteps & STEP_COLOUR_PASS) != 0;
    if (pPlan != nullptr) {
      MeasureByAperture(image, *pPlan, spot, bColour);
    } else {
      MeasureByAperture(image, PlanApertures(s, image), spot, bColour);
    }
    return;
  }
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
