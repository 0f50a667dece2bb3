#include "detect/Homography.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace detect {

bool ApplyHomography(const cv::Mat& H, SpotArray& spots) {
  if (H.empty() || H.rows != 3 || H.cols != 3 || H.type() != CV_64F || !cv::checkRange(H)) return false;
  if (cv::determinant(H) == 0.0) return false;
  const double* h = H.ptr<double>();
  for (auto& p : spots) {
    if (!p) continue;
    long double x = p->ptPos.x, y = p->ptPos.y;
    long double w = h[6] * x + h[7] * y + h[8];
    p->ptPos.x = static_cast<float>((h[0] * x + h[1] * y + h[2]) / w);
    p->ptPos.y = static_cast<float>((h[3] * x + h[4] * y + h[5]) / w);
  }
  return true;
}

cv::Mat PerspectiveTransform(const cv::Point2f src[4], const cv::Point2f dst[4]) {
  // LU answers a singular system with zeros and H22 = 1 (determinant 0);
  // SVD would answer it with a least-squares matrix that folds the grid.
  if (cv::determinant(cv::getPerspectiveTransform(src, dst, cv::DECOMP_LU)) == 0.0) return cv::Mat();
  return cv::getPerspectiveTransform(src, dst, cv::DECOMP_SVD);
}

}  // namespace detect
