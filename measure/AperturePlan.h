// The photo's aperture geometry, planned once before the cells are measured
// (see Aperture.h for the rules).
#pragma once
#include <algorithm>
#include <cmath>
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
  // Calls visit(centre) for the centres of the buckets that hold every
  // centre within dReach of the row at y (and some beyond).
  template <class Visit>
  void ForEachNearRow(double y, double dReach, Visit&& visit) const;

 private:
  double m_dBucket = 1.0;
  cv::Point2d m_origin;
  long long m_nCols = 0, m_nRows = 0;
  // Bucket b (column i, row j: b = i + j * m_nCols) holds m_points
  // [m_start[b], m_start[b + 1]).
  std::vector<size_t> m_start;
  std::vector<cv::Point2d> m_points;
};

template <class Visit>
void CCentreGrid::ForEachNearRow(double y, double dReach, Visit&& visit) const {
  if (m_points.empty() || !std::isfinite(y)) return;
  const double j0 = std::max(0.0, std::floor((y - dReach - m_origin.y) / m_dBucket));
  const double j1 = std::min(m_nRows - 1.0, std::floor((y + dReach - m_origin.y) / m_dBucket));
  if (!(j0 <= j1)) return;
  // The bucket rows j0 to j1 lie together.
  const size_t k0 = m_start[static_cast<size_t>(j0) * static_cast<size_t>(m_nCols)];
  const size_t k1 = m_start[(static_cast<size_t>(j1) + 1) * static_cast<size_t>(m_nCols)];
  for (size_t k = k0; k < k1; ++k) visit(m_points[k]);
}

struct SAperturePlan {
  double dRadius = 1.0;   // aperture radius, pixels
  double dInner = 0.0;    // background annulus, by pixel-centre distance;
  double dOuter = 0.0;    // dOuter <= dInner: no annulus
  double dSpacing = 0.0;  // median nearest-neighbour spot distance
  double dBackground[3] = {0.0, 0.0, 0.0};  // photo-wide red, green, blue
  // The centroid's window; 0 takes the aperture radius.
  double dCentreRadius = 0.0;
  // Each aperture cut to its spot's cell (see ApertureCell.h).
  bool bCells = false;
  // The spots of the cells; an annulus leaves out what lies within dInner
  // of another spot. Empty leaves nothing out.
  CCentreGrid centres;

  double CentreRadius() const { return dCentreRadius > 0.0 ? dCentreRadius : dRadius; }
};

// The photo's aperture geometry from the spots in the cells.
SAperturePlan PlanApertures(const CProcessState& s, const cv::Mat& image);

}  // namespace measure
