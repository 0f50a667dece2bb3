// A spot's cell: the points of the photo nearer its detected position than
// any other spot's. On tiles whose spots lie too close for an aperture to
// hold their light, each aperture is its circle cut to the cell, so that
// the apertures of neighbours meet without overlapping: the light one LED
// loses across the border is what its neighbour, seen at the same size,
// loses back, and the two spots of a cell sum to their cells' union.
//
//   CApertureCell cell;
//   cell.Reset(own, sites, centre, r);          // per spot
//   w = cell.Weight(x, y, PixelOverlap(...));   // per pixel
#pragma once
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "measure/CircleOverlap.h"

namespace measure {

class CApertureCell {
 public:
  // The cell of the spot detected at own against the other spots' detected
  // positions in sites, cut to the circle of radius r around centre. Sites
  // whose border lies beyond the circle play no part.
  void Reset(cv::Point2d own, const std::vector<cv::Point2d>& sites, cv::Point2d centre, double r);
  // The area of the unit pixel centred at (x, y) (image coordinates) inside
  // the circle and the cell, given wCircle, its area inside the circle.
  double Weight(double x, double y, double wCircle);
  // The reach of sites that Reset needs for a circle of radius r around a
  // centre dShift from own.
  static double SiteReach(double r, double dShift) { return 2.0 * (r + dShift + kPixelHalfDiagonal); }

 private:
  // The inside of one border, relative to the circle's centre: a x + b y < c;
  // a pixel's square reaches ext either side of its centre's value.
  struct SBorder {
    double a, b, c, ext;
  };

  cv::Point2d m_centre;
  double m_r = 0.0;
  std::vector<SBorder> m_borders;
  std::vector<const SBorder*> m_cutting;
  std::vector<SVertex> m_poly, m_next;
};

}  // namespace measure
