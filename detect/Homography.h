// The projective mapping both rectifications share.
#pragma once
#include <opencv2/core.hpp>

#include "imageprocess/ProcessState.h"

namespace detect {

// Maps every spot's ptPos through the 3x3 double matrix H, each new
// coordinate computed in long double and rounded to float. Returns false,
// with nothing changed, when H is not usable.
bool ApplyHomography(const cv::Mat& H, SpotArray& spots);

// True when H is a finite, non-singular 3x3 double matrix; the transform of
// four points that span no quadrilateral is singular.
bool IsUsableTransform(const cv::Mat& H);

// p through a usable H, exactly as ApplyHomography maps a ptPos.
cv::Point2f MapPoint(const cv::Mat& H, cv::Point2f p);

// The perspective transform carrying src[k] to dst[k], solved by SVD as
// OpenCV did before LU became its default; an empty matrix when the four
// points span no quadrilateral (the system is singular).
cv::Mat PerspectiveTransform(const cv::Point2f src[4], const cv::Point2f dst[4]);

}  // namespace detect
