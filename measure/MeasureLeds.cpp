// The extraction driver: every cell's spot measured once, the luminance by
// the chosen method and, with STEP_COLOUR_PASS, the chromaticity of the
// colour pass scaled to that luminance.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "imageprocess/RowBands.h"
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

// The aperture measurements of the spots the cell loop will measure, made
// ahead of it on the worker threads. A spot's measurement reads only the
// image, the plan and the spot's own centre (which nothing changes) and
// writes only the spot's dX, dY, dZ and nClipped, so each is made on a copy
// of the spot and the loop stores the four values where it measured
// before: what the spots end with, and when the cancel hook is asked, stay
// as they were. A measurement that threw is left for the loop to make
// again in its place, so that it throws (or not) where it always did.
class CAperturesAhead {
 public:
  // Measures spot k of cell i for every cell i < nCells the loop measures:
  // spot 0 from first[i], spot 1 from second[i] with pSecond (a cell then
  // needs both).
  CAperturesAhead(const cv::Mat& image, const SAperturePlan& plan, bool bColour,
                  const CellArray& first, const CellArray* pSecond, size_t nCells)
      : m_image(image), m_plan(plan), m_bColour(bColour), m_nSpots(pSecond != nullptr ? 2 : 1) {
    try {
      m_values.resize(nCells * m_nSpots);
      m_made.assign(nCells * m_nSpots, 0);
      ForEachRowBand(static_cast<int>(nCells), [&](int i0, int i1) {
        for (size_t i = static_cast<size_t>(i0); i < static_cast<size_t>(i1); ++i) {
          const SLedPointInfo* spots[2] = {first[i], pSecond != nullptr ? (*pSecond)[i] : nullptr};
          if (spots[0] == nullptr || (pSecond != nullptr && spots[1] == nullptr)) continue;
          for (size_t k = 0; k < m_nSpots; ++k) Make(*spots[k], i * m_nSpots + k);
        }
      });
    } catch (...) {
      // Without room for the values, or threads to make them, the loop
      // measures every spot itself.
      m_made.clear();
    }
  }

  // Spot k of cell i gets its measurement, made now if it was not made
  // ahead.
  void Store(size_t i, size_t k, SLedPointInfo& spot) const {
    const size_t n = i * m_nSpots + k;
    if (n >= m_made.size() || m_made[n] == 0) {
      MeasureByAperture(m_image, m_plan, spot, m_bColour);
      return;
    }
    const SValues& v = m_values[n];
    spot.dX = v.dX;
    spot.dY = v.dY;
    spot.dZ = v.dZ;
    spot.nClipped = v.nClipped;
  }

 private:
  struct SValues {
    double dX, dY, dZ;
    std::int32_t nClipped;
  };

  void Make(const SLedPointInfo& spot, size_t n) {
    try {
      // The centre is all of the spot the measurement reads.
      SLedPointInfo copy;
      copy.ptCenter = spot.ptCenter;
      MeasureByAperture(m_image, m_plan, copy, m_bColour);
      m_values[n] = {copy.dX, copy.dY, copy.dZ, copy.nClipped};
      m_made[n] = 1;
    } catch (...) {
      // Left for the loop.
    }
  }

  const cv::Mat& m_image;
  const SAperturePlan& m_plan;
  bool m_bColour;
  size_t m_nSpots;
  std::vector<SValues> m_values;
  std::vector<std::uint8_t> m_made;  // per value: 1 when made ahead
};

bool ColourPass(const CProcessState& s) { return (s.m_dwSteps & STEP_COLOUR_PASS) != 0; }

// The bands count cells as rows; a grid beyond that is measured in the loop.
bool Banded(size_t nCells) { return nCells <= static_cast<size_t>(std::numeric_limits<int>::max()); }

HRESULT MeasureOneSpotCells(CProcessState& s, size_t nCells) {
  cv::Mat& image = s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16;
  // The blur changes the working image for the rest of the run.
  if (s.m_optMethod.IsCurrent(opt::kFuzzyExtremum) && !image.empty()) BlurWorkingImage(image);
  const std::optional<SAperturePlan> plan = PlanIfAperture(s, image);
  std::optional<CAperturesAhead> ahead;
  if (plan && Banded(nCells)) ahead.emplace(image, *plan, ColourPass(s), s.m_arrCells, nullptr, nCells);
  for (size_t i = 0; i < nCells; ++i) {
    SLedPointInfo* spot = s.m_arrCells[i];
    if (spot == nullptr) continue;  // no measurement, no cancel check
    if (ahead) {
      ahead->Store(i, 0, *spot);
    } else {
      MeasureSpot(s, image, SquareAround(*spot, s.m_fSpotSize, image), *spot, nullptr);
    }
    if (s.IsCancelled()) return E_FAIL;
  }
  return S_OK;
}

HRESULT MeasureTwoSpotCells(CProcessState& s, size_t nCells) {
  const cv::Mat& image = WorkingImage(s);  // never blurred in this mode
  const std::optional<SAperturePlan> plan = PlanIfAperture(s, image);
  std::optional<CAperturesAhead> ahead;
  if (plan && Banded(nCells)) {
    ahead.emplace(image, *plan, ColourPass(s), s.m_arrCells, &s.m_arrLowerCells, nCells);
  }
  for (size_t i = 0; i < nCells; ++i) {
    SLedPointInfo* upper = s.m_arrCells[i];
    SLedPointInfo* lower = s.m_arrLowerCells[i];
    if (upper == nullptr || lower == nullptr) continue;
    if (ahead) {
      ahead->Store(i, 0, *upper);
      ahead->Store(i, 1, *lower);
    } else {
      MeasureSpot(s, image, ClipToImage(upper->rcBox, image), *upper, nullptr);
      MeasureSpot(s, image, ClipToImage(lower->rcBox, image), *lower, nullptr);
    }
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
