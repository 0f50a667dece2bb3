// The extraction driver: every cell's spot measured once, the luminance by
// the chosen method and, with STEP_COLOUR_PASS, the chromaticity of the
// colour pass scaled to that luminance.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "measure/Aperture.h"
#include "measure/Blur.h"
#include "measure/Extraction.h"
#include "measure/Measure.h"
#include "measure/PixelWalk.h"
#include "measure/SpotsAhead.h"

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

bool ColourPass(const CProcessState& s) { return (s.m_dwSteps & STEP_COLOUR_PASS) != 0; }

// The aperture method reads of a spot only its centre, and sets its clipped
// count.
class CApertureMeasurer final : public CBandMeasurer {
 public:
  CApertureMeasurer(const cv::Mat& image, const SAperturePlan& plan, bool bColour)
      : m_image(image), m_plan(plan), m_bColour(bColour) {}
  SSpotValues Measure(const SLedPointInfo& spot) override {
    SLedPointInfo copy;
    copy.ptCenter = spot.ptCenter;
    MeasureByAperture(m_image, m_plan, copy, m_bColour);
    return {copy.dX, copy.dY, copy.dZ, copy.nClipped};
  }
  void Expect(const SLedPointInfo& spot) noexcept override {
    PrefetchAperture(m_image, m_plan, cv::Point2d(spot.ptCenter.x, spot.ptCenter.y));
  }

 private:
  const cv::Mat& m_image;
  const SAperturePlan& m_plan;
  bool m_bColour;
};

// The walk methods measure on a state of their own: the walk moves the
// offset table's cursor and the k-neighbour method grows its distance rows,
// so each band keeps its own of both, with the processor's settings and
// images. The spot is copied with all it has but its values, outline
// included.
class CWalkMeasurer final : public CBandMeasurer {
 public:
  CWalkMeasurer(const CProcessState& s, const cv::Mat& image, bool bTwoSpot)
      : m_image(image), m_bTwoSpot(bTwoSpot) {
    m_state.m_dwSteps = s.m_dwSteps;
    m_state.m_nMode = s.m_nMode;
    m_state.m_nColor = s.m_nColor;
    m_state.m_nCols = s.m_nCols;
    m_state.m_nRows = s.m_nRows;
    m_state.m_pImage8 = s.m_pImage8;
    m_state.m_pImage16 = s.m_pImage16;
    m_state.m_fSpotSize = s.m_fSpotSize;
    m_state.m_optBoundary = s.m_optBoundary;
    m_state.m_optMethod = s.m_optMethod;
    m_state.m_optChannel = s.m_optChannel;
    std::copy(std::begin(s.m_fBackground), std::end(s.m_fBackground), m_state.m_fBackground);
  }
  SSpotValues Measure(const SLedPointInfo& spot) override {
    CopyGeometry(spot);
    const cv::Rect roi = m_bTwoSpot ? ClipToImage(m_spot.rcBox, m_image)
                                    : SquareAround(m_spot, m_state.m_fSpotSize, m_image);
    MeasureSpot(m_state, m_image, roi, m_spot, nullptr);
    return {m_spot.dX, m_spot.dY, m_spot.dZ, m_spot.nClipped};
  }

 private:
  void CopyGeometry(const SLedPointInfo& spot) {
    if (spot.pBoundary) {
      if (!m_spot.pBoundary) m_spot.pBoundary = std::make_unique<std::vector<cv::Point>>();
      *m_spot.pBoundary = *spot.pBoundary;  // reuses the room of the last outline
    } else {
      m_spot.pBoundary.reset();
    }
    m_spot.ptCenter = spot.ptCenter;
    m_spot.ptPos = spot.ptPos;
    m_spot.ptBoxCenter = spot.ptBoxCenter;
    m_spot.rcBox = spot.rcBox;
    m_spot.flag = spot.flag;
    m_spot.dRadius = spot.dRadius;
    m_spot.nClipped = spot.nClipped;
  }

  const cv::Mat& m_image;
  bool m_bTwoSpot;
  CProcessState m_state;
  SLedPointInfo m_spot;
};

// The bands count cells as rows; a grid beyond that is measured in the loop.
bool Banded(size_t nCells) { return nCells <= static_cast<size_t>(std::numeric_limits<int>::max()); }

// Every spot the cell loop will measure, measured ahead by the chosen
// method; none for a grid too large for the bands.
std::optional<CSpotsAhead> MeasureAhead(const CProcessState& s, const cv::Mat& image,
                                        const SAperturePlan* pPlan, const CellArray* pSecond,
                                        size_t nCells) {
  std::optional<CSpotsAhead> ahead;
  if (!Banded(nCells)) return ahead;
  const bool bTwoSpot = pSecond != nullptr;
  if (pPlan != nullptr) {
    ahead.emplace(s.m_arrCells, pSecond, nCells, true, [&] {
      return std::make_unique<CApertureMeasurer>(image, *pPlan, ColourPass(s));
    });
  } else {
    ahead.emplace(s.m_arrCells, pSecond, nCells, false,
                  [&] { return std::make_unique<CWalkMeasurer>(s, image, bTwoSpot); });
  }
  return ahead;
}

// Spot k of cell i by its measurement made ahead, or measured now.
void MeasureCellSpot(CProcessState& s, const cv::Mat& image, const cv::Rect& roi,
                     const SAperturePlan* pPlan, const std::optional<CSpotsAhead>& ahead,
                     size_t i, size_t k, SLedPointInfo& spot) {
  if (ahead && ahead->Store(i, k, spot)) return;
  MeasureSpot(s, image, roi, spot, pPlan);
}

HRESULT MeasureOneSpotCells(CProcessState& s, size_t nCells) {
  cv::Mat& image = s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16;
  // The blur changes the working image for the rest of the run.
  if (s.m_optMethod.IsCurrent(opt::kFuzzyExtremum) && !image.empty()) BlurWorkingImage(image);
  const std::optional<SAperturePlan> plan = PlanIfAperture(s, image);
  const SAperturePlan* pPlan = plan ? &*plan : nullptr;
  const std::optional<CSpotsAhead> ahead = MeasureAhead(s, image, pPlan, nullptr, nCells);
  for (size_t i = 0; i < nCells; ++i) {
    SLedPointInfo* spot = s.m_arrCells[i];
    if (spot == nullptr) continue;  // no measurement, no cancel check
    MeasureCellSpot(s, image, SquareAround(*spot, s.m_fSpotSize, image), pPlan, ahead, i, 0, *spot);
    if (s.IsCancelled()) return E_FAIL;
  }
  return S_OK;
}

HRESULT MeasureTwoSpotCells(CProcessState& s, size_t nCells) {
  const cv::Mat& image = WorkingImage(s);  // never blurred in this mode
  const std::optional<SAperturePlan> plan = PlanIfAperture(s, image);
  const SAperturePlan* pPlan = plan ? &*plan : nullptr;
  const std::optional<CSpotsAhead> ahead =
      MeasureAhead(s, image, pPlan, &s.m_arrLowerCells, nCells);
  for (size_t i = 0; i < nCells; ++i) {
    SLedPointInfo* upper = s.m_arrCells[i];
    SLedPointInfo* lower = s.m_arrLowerCells[i];
    if (upper == nullptr || lower == nullptr) continue;
    MeasureCellSpot(s, image, ClipToImage(upper->rcBox, image), pPlan, ahead, i, 0, *upper);
    MeasureCellSpot(s, image, ClipToImage(lower->rcBox, image), pPlan, ahead, i, 1, *lower);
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
