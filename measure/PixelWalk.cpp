#include "measure/PixelWalk.h"

#include <opencv2/imgproc.hpp>

namespace measure {

namespace {

// 1/51 in single precision; full scale times this, rounded, gives the lit
// threshold: 5 for 8-bit data, 1285 for 16-bit data.
constexpr double kThresholdFactor = 0.019607843831181526;

}  // namespace

CSpotWalk::CSpotWalk(CProcessState& state, const cv::Mat& image, const cv::Rect& roi,
                     SLedPointInfo& spot, EPurpose purpose)
    : m_state(state), m_image(image), m_spot(spot) {
  spot.dX = spot.dY = spot.dZ = 0.0;
  const bool b16 = !state.m_pImage16.empty();
  CreateImageBits(&m_pView, b16 ? 1 : 0);
  m_dFullScale = b16 ? 65535.0 : 255.0;
  m_nRed = b16 ? 0 : 2;
  m_nGreen = 1;
  m_nBlue = b16 ? 2 : 0;
  m_nThreshold = static_cast<std::uint32_t>(std::lround(m_dFullScale * kThresholdFactor));
  const float fArea = static_cast<float>(roi.width * roi.height);
  m_fPolyRadius = std::sqrt(fArea) * (purpose == kColourPass ? 0.25f : 0.5f);
  m_fCircleRadius = state.m_fSpotSize * 0.5f;
  if (state.m_optBoundary.IsCurrent(opt::kCircleBoundary)) {
    m_boundary = kCircle;
  } else if (state.m_optBoundary.IsCurrent(opt::kOuterContour) ||
             state.m_optBoundary.IsCurrent(opt::kConvexHull)) {
    m_boundary = kPolygon;
  } else {
    m_boundary = kUnbounded;
  }
  state.m_discOffsets.Rewind();
}

CSpotWalk::~CSpotWalk() {
  if (m_pView != nullptr) m_pView->Release();
}

std::uint32_t CSpotWalk::ChannelValue() {
  switch (m_state.m_nColor) {
    case 0:
    case 13:
      return Red();
    case 1:
    case 14:
      return Green();
    case kMultiColour:
      return (Red() + Green() + Blue()) / 3u;  // integer quotient, truncated
    default:
      // "B", the two-letter codes, "MB" and any code outside the table.
      return Blue();
  }
}

bool CSpotWalk::Passes() {
  switch (m_state.m_nColor) {
    case 0:
    case 13:
      return Red() >= m_nThreshold;
    case 1:
    case 14:
      return Green() >= m_nThreshold;
    case kMultiColour:
      return Red() >= m_nThreshold && Green() >= m_nThreshold && Blue() >= m_nThreshold;
    default:
      return Blue() >= m_nThreshold;
  }
}

bool CSpotWalk::Inside(const SDiscOffset& e) const {
  // A spot without an outline counts as an empty polygon: every offset lies
  // outside it, so the walk visits nothing.
  if (!m_spot.pBoundary || m_spot.pBoundary->empty()) return false;
  const cv::Point2f p(m_spot.ptCenter.x + static_cast<float>(e.dx),
                      m_spot.ptCenter.y + static_cast<float>(e.dy));
  return cv::pointPolygonTest(*m_spot.pBoundary, p, true) >= 0.0;
}

}  // namespace measure
