// The photo's aperture geometry, planned once before the cells are measured
// (see Aperture.h for the rules).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "imageprocess/ProcessState.h"

namespace measure {

inline constexpr double kEnclosedShare = 0.999;
inline constexpr double kAnnulusShare = 1.0;
inline constexpr std::int32_t kGrowthSamples = 256;

// Spot centres bucketed by position, for finding a spot's neighbours.
class CCentreGrid {
 public:
  void Build(const std::vector<cv::Point2d>& centres, double dBucket);
  // The centres within dReach of c, other than c itself.
  void Near(cv::Point2d c, double dReach, std::vector<cv::Point2d>* pOut) const;

 private:
  double m_dBucket = 1.0;
  cv::Point2d m_origin;
  long long m_nCols = 0, m_nRows = 0;
  // Bucket b (column i, row j: b = i + j * m_nCols) holds m_points
  // [m_start[b], m_start[b + 1]).
  std::vector<size_t> m_start;
  std::vector<cv::Point2d> m_points;
};

struct SAperturePlan {
  double dRadius = 1.0;   // aperture radius, pixels
  double dInner = 0.0;    // background annulus, by pixel-centre distance;
  double dOuter = 0.0;    // dOuter <= dInner: no annulus
  double dSpacing = 0.0;  // median nearest-neighbour spot distance
  double dBackground[3] = {0.0, 0.0, 0.0};  // photo-wide red, green, blue
  // The spots of the cells; an annulus leaves out what lies within dInner
  // of another spot. Empty leaves nothing out.
  CCentreGrid centres;
};

// The photo's aperture geometry from the spots in the cells.
SAperturePlan PlanApertures(const CProcessState& s, const cv::Mat& image);

}  // namespace measure
