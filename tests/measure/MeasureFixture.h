// Small drawn scenes for the measurement tests: a processor state with an
// image, spot records owned by m_arrSpots, and helpers to measure one spot.
#pragma once
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "imageprocess/ProcessState.h"
#include "measure/Extraction.h"
#include "measure/PixelWalk.h"

namespace measuretest {

// An 8-bit state: image w x h filled with (blue, green, red).
inline void Init8(CProcessState& s, int w, int h, cv::Scalar bgr = cv::Scalar(0, 0, 0)) {
  s.m_pImage8 = cv::Mat(h, w, CV_8UC3, bgr);
  s.m_pImage16.release();
}

// A 16-bit state: image w x h filled with (red, green, blue).
inline void Init16(CProcessState& s, int w, int h, cv::Scalar rgb = cv::Scalar(0, 0, 0)) {
  s.m_pImage8 = cv::Mat(h, w, CV_8UC3, cv::Scalar(0, 0, 0));
  s.m_pImage16 = cv::Mat(h, w, CV_16UC3, rgb);
}

inline const cv::Mat& Working(const CProcessState& s) {
  return s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16;
}

// Sets one 8-bit pixel (column x, row y) to a grey value on all channels.
inline void Grey8(CProcessState& s, int x, int y, int v) {
  s.m_pImage8.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
}

inline SLedPointInfo* AddSpot(CProcessState& s, float x, float y, double dRadius = 3.0) {
  auto p = std::make_unique<SLedPointInfo>();
  p->ptCenter = cv::Point2f(x, y);
  p->ptPos = p->ptCenter;
  p->dRadius = dRadius;
  // Hostile centres (NaN, far outside) get a box at the origin: converting
  // them to int would be undefined.
  auto corner = [](float v) { return std::isfinite(v) && std::fabs(v) < 1e9f ? static_cast<int>(v) - 2 : 0; };
  p->rcBox = cv::Rect(corner(x), corner(y), 5, 5);
  SLedPointInfo* raw = p.get();
  s.m_arrSpots.push_back(std::move(p));
  return raw;
}

// Luminance of one spot by the method label, the region of interest a
// square of side roiSide around the centre.
inline double Luminance(CProcessState& s, SLedPointInfo& spot, const std::string& method,
                        int roiSide = 6) {
  s.m_optMethod.Select(method);
  const cv::Rect roi(static_cast<int>(spot.ptCenter.x) - roiSide / 2,
                     static_cast<int>(spot.ptCenter.y) - roiSide / 2, roiSide, roiSide);
  measure::MeasureLuminance(s, Working(s), roi & cv::Rect(0, 0, Working(s).cols, Working(s).rows),
                            spot);
  return spot.dY;
}

// The offsets a walk visits, in order.
inline std::vector<cv::Point> Visits(CProcessState& s, SLedPointInfo& spot, int roiSide,
                                     measure::CSpotWalk::EPurpose purpose) {
  const cv::Rect roi(static_cast<int>(spot.ptCenter.x) - roiSide / 2,
                     static_cast<int>(spot.ptCenter.y) - roiSide / 2, roiSide, roiSide);
  measure::CSpotWalk walk(s, Working(s), roi, spot, purpose);
  std::vector<cv::Point> v;
  walk.Run([&](const SDiscOffset& e) {
    v.emplace_back(e.dx, e.dy);
    return true;
  });
  return v;
}

inline const std::vector<std::string>& AllMethods() {
  static const std::vector<std::string> k = {
      opt::kThresholdAverage, opt::kGaussian2DWeighted, opt::kMeanSquareWeighted,
      opt::kKNeighbourOutlierRejection, opt::kFuzzyExtremum, opt::kModeling,
      opt::kParabolaModeling, opt::kHyperbolaModel, opt::kExpHyperbolaModel,
      opt::kPeakClipping, opt::kYuvLuminance};
  return k;
}

}  // namespace measuretest
