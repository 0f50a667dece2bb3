// The luma of the pixels around one spot, read once for the annulus, the
// centroid steps and the aperture sum. A run of pixels taken whole (inside
// the annulus, the centroid's inner disc or the aperture) is summed four
// pixels at a time, the sums of the centre's offsets over it in closed
// form; only the pixels an edge crosses are taken one by one.
//
//   CPatch patch;
//   if (patch.Fill(image, c0, CPatch::ReachFor(r))) {
//     patch.AnnulusPlane(c0, ...); c = patch.Refine(c0, ...); y = patch.Sum(c, ...);
//   }
#pragma once
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "measure/Aperture.h"
#include "measure/ApertureCell.h"
#include "measure/ApertureFit.h"
#include "measure/CircleOverlap.h"

namespace measure {

// A luma plane a + bx (x - origin.x) + by (y - origin.y).
struct SLumaPlane {
  cv::Point2d origin;
  double a = 0.0, bx = 0.0, by = 0.0;

  static SLumaPlane Of(const SBackgroundPlane& p);
  double At(double x, double y) const { return a + bx * (x - origin.x) + by * (y - origin.y); }
};

class CPatch {
 public:
  // Reads the pixels within dReach of c; false when the square of half side
  // dReach + 1 around c leaves the image.
  bool Fill(const cv::Mat& image, cv::Point2d c, double dReach);
  // The luma plane (around c) of the annulus dInner <= distance < dOuter
  // around c without the pixels within dExclude of a centre of exclude,
  // outliers clipped as FitAnnulus does; false for fewer than
  // kMinAnnulusPixels.
  bool AnnulusPlane(cv::Point2d c, double dInner, double dOuter, const std::vector<cv::Point2d>& exclude,
                    double dExclude, SLumaPlane* pPlane);
  // The centroid iteration from start; see RefineCentre.
  cv::Point2d Refine(cv::Point2d start, double r, const SLumaPlane& bg, std::int32_t* pSteps) const;
  // The background-subtracted luma over the circle of radius r around c,
  // each pixel weighted by its exact area inside (and inside pCell when
  // not null); *pClipped counts covered pixels with a channel at full scale.
  double Sum(cv::Point2d c, double r, CApertureCell* pCell, const SLumaPlane& bg, std::int32_t* pClipped);
  // The reach a patch needs for an aperture of radius r to be refined and
  // summed.
  static double ReachFor(double r) { return r + kPixelHalfDiagonal + MaxWander(r); }

 private:
  // Columns [a, b] of one row; empty when b < a.
  struct SSpan {
    int a, b;
  };
  // A run of a row's pixels taken whole, with the sums of the centre's
  // offsets over it.
  struct SRunSums {
    double n, sdx, sdx2, sv, svdx;
    std::int32_t nFull;
  };

  // How far the centroid may take the centre from where it started.
  static double MaxWander(double r) { return std::min(0.5 * r, kMaxCentreWander); }
  // The columns of row j whose centres lie within rho of (fx, fy) (patch
  // coordinates), within the row's pixels (one on the circle either way).
  SSpan Within(int j, double fx, double fy, double rho) const;
  // The sums over the run [a, b] of row j.
  SRunSums Run(int j, int a, int b, double fx) const;
  const float* Row(int j) const { return m_v.data() + static_cast<size_t>(j) * static_cast<size_t>(m_nSide); }
  // True when pixel i of row j has a channel at full scale.
  bool Full(int j, int i) const;
  // The ring's runs of row j (annulus minus exclusions), appended to m_runs.
  void RingRuns(int j, double fx, double fy, double dInner, double dOuter,
                const std::vector<cv::Point2d>& exclude, double dExclude);
  // One centroid step's sums around c: the weight, its first moments, and
  // the edge's terms of their Jacobian in the centre.
  struct SCentroidSums {
    double sw, sx, sy, jxx, jxy, jyy;
  };
  SCentroidSums CentroidSums(cv::Point2d c, double r, const SLumaPlane& bg) const;

  const cv::Mat* m_pImage = nullptr;
  int m_x0 = 0, m_y0 = 0, m_nSide = 0;
  std::vector<int> m_lo, m_hi;          // each row's pixels read
  std::vector<std::uint8_t> m_rowFull;  // 1 when a pixel of the row has a channel at full scale
  std::vector<float> m_v;
  struct SRingRun {
    int j, a, b;
  };
  std::vector<SRingRun> m_runs;
  std::vector<SSpan> m_cuts;
  CCircleRows m_rows;
  std::vector<double> m_w;
};

}  // namespace measure
