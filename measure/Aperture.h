// Aperture photometry: each LED's whole light, measured to the noise floor.
//
//   const SAperturePlan plan = PlanApertures(state, image);   // once per photo
//   MeasureByAperture(image, plan, spot, bColour);            // per spot
//
// Per spot the centre is refined to the background-subtracted intensity
// centroid within half the aperture radius (the core sets the centre), the
// luma of the pixels is summed over a circle weighted by the exact area of
// each pixel inside it (so the sum does not jump with the LED's sub-pixel
// phase), and the local background, a plane fitted to an annulus between
// the aperture and the neighbours with outliers clipped, is subtracted per
// pixel by the pixel's covered area.
//
// The per-pixel quantity is the default method's luma, 0.257 R + 0.504 G +
// 0.098 B (in single precision), so Y keeps its units; the default
// method's offset of 16 and its per-pixel truncation are left out, since the background subtraction
// removes a constant anyway and truncation would add a phase-dependent
// rounding. The colour code and the boundary type play no part: the
// aperture is always a circle.
//
// Geometry, the same for every LED of a photo: the spot spacing d is the
// median distance from each spot to its nearest neighbour in the cells
// around it; the aperture radius r is where the median growth curve of up
// to kGrowthSamples spots reaches kEnclosedShare of the light within
// 0.45 d, never more than 0.45 d. The annulus starts a tenth of r (at least
// a pixel) outside the aperture, holds about kAnnulusShare times the
// aperture's area, and leaves out every pixel that lies as close to another
// spot as the annulus starts from this one. Fewer than kMinAnnulusPixels
// left in the image fall back to the photo-wide background m_fBackground.
//
// Spots close for their size (as two spots a cell usually are) leave no
// room for that annulus: where it would reach as close to a neighbour as it
// starts from its own spot (inner plus outer radius beyond d), it would lie
// in the neighbours' light, and a circle between them would miss light
// that follows each LED's size. Each aperture is then the circle of 0.75 d
// cut to its spot's cell (ApertureCell.h), the centroid's window as the
// annulus's aperture would have it, and the background photo-wide: per
// channel the mean of the middle half of the pixels farther than 0.75 d
// from every spot, on a lattice a quarter of d wide. A photo without
// enough such pixels keeps the annulus.
//
// nClipped counts the pixels that overlap the aperture and either have a
// channel at full scale or lie outside the image (those contribute nothing
// to the sum). In modes 1 and 2 the driver adds the two spots' counts.
#pragma once
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "imageprocess/ProcessState.h"
#include "measure/AperturePlan.h"
#include "measure/CircleOverlap.h"

namespace measure {

// The default method's luma coefficients for red, green, blue.
inline constexpr double kLumaWeights[3] = {0.257, 0.504, 0.098};
inline constexpr std::int32_t kMinAnnulusPixels = 8;
// The centroid iteration stops when the centre moves less than this, or
// after kMaxCentreSteps steps.
inline constexpr double kCentreTolerance = 0.01;
inline constexpr std::int32_t kMaxCentreSteps = 5;
// Nor may it take the centre farther than this (or half the radius).
inline constexpr double kMaxCentreWander = 1.5;

// A background plane per channel (red, green, blue) around an origin:
// a + bx (x - origin.x) + by (y - origin.y).
struct SBackgroundPlane {
  cv::Point2d origin;
  double a[3] = {0.0, 0.0, 0.0};
  double bx[3] = {0.0, 0.0, 0.0};
  double by[3] = {0.0, 0.0, 0.0};

  static SBackgroundPlane Flat(const double rgb[3]) {
    SBackgroundPlane p;
    for (int k = 0; k < 3; ++k) p.a[k] = rgb[k];
    return p;
  }
  double At(int k, double x, double y) const {
    return a[k] + bx[k] * (x - origin.x) + by[k] * (y - origin.y);
  }
  double LumaAt(double x, double y) const {
    return kLumaWeights[0] * At(0, x, y) + kLumaWeights[1] * At(1, x, y) +
           kLumaWeights[2] * At(2, x, y);
  }
};

// Sets dY to the aperture luma and, with bColour, dX and dZ from the
// aperture sums of red, green and blue through the Adobe RGB transform,
// scaled to that luma; dX = dZ = 0 otherwise. Sets nClipped.
void MeasureByAperture(const cv::Mat& image, const SAperturePlan& plan, SLedPointInfo& spot,
                       bool bColour);

// Asks the cache for the pixels MeasureByAperture reads around c, without
// waiting for them.
void PrefetchAperture(const cv::Mat& image, const SAperturePlan& plan, cv::Point2d c) noexcept;

// The background of the plan's annulus around c, else the photo-wide one.
SBackgroundPlane SpotBackground(const cv::Mat& image, const SAperturePlan& plan, cv::Point2d c);

// Robust red, green, blue background of the annulus dInner <= distance <
// dOuter around the centre, without the pixels within dExclude of the
// excluded centres: a plane fitted to the annulus pixels, those far from it
// (by luma) clipped. False when fewer than kMinAnnulusPixels are left
// inside the image.
bool AnnulusBackground(const cv::Mat& image, cv::Point2d centre, double dInner, double dOuter,
                       SBackgroundPlane* pPlane, const std::vector<cv::Point2d>& exclude = {},
                       double dExclude = 0.0);

// The background-subtracted luma centroid within radius dRadius (its edge
// pixel tapered linearly), iterated from start by Newton's steps on the
// window's moments (the centre where the window's centroid is its centre)
// until a step is shorter than kCentreTolerance; *pSteps receives the steps
// taken. A window that the image
// edge could cut, a centroid without positive weight, or one that wanders
// farther than kMaxCentreWander (or dRadius / 2) from start, gives start.
cv::Point2d RefineCentre(const cv::Mat& image, cv::Point2d start, double dRadius,
                         const SBackgroundPlane& background, std::int32_t* pSteps = nullptr);

}  // namespace measure
