#include "detect/Homography.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "imageprocess/RowBands.h"

namespace detect {

// Each record is mapped on its own (the spot array owns each once), so the
// records share out over the worker threads.
bool ApplyHomography(const cv::Mat& H, SpotArray& spots) {
  if (!IsUsableTransform(H)) return false;
  ForEachRowBand(static_cast<int>(spots.size()), [&](int i0, int i1) {
    for (int i = i0; i < i1; ++i) {
      if (auto& p = spots[static_cast<size_t>(i)]) p->ptPos = MapPoint(H, p->ptPos);
    }
  });
  return true;
}

bool IsUsableTransform(const cv::Mat& H) {
  if (H.empty() || H.rows != 3 || H.cols != 3 || H.type() != CV_64F || !cv::checkRange(H)) return false;
  return cv::determinant(H) != 0.0;
}

cv::Point2f MapPoint(const cv::Mat& H, cv::Point2f p) {
  const double* h = H.ptr<double>();
  long double x = p.x, y = p.y;
  long double w = h[6] * x + h[7] * y + h[8];
  return cv::Point2f(static_cast<float>((h[0] * x + h[1] * y + h[2]) / w),
                     static_cast<float>((h[3] * x + h[4] * y + h[5]) / w));
}

cv::Mat PerspectiveTransform(const cv::Point2f src[4], const cv::Point2f dst[4]) {
  // LU answers a singular system with zeros and H22 = 1 (determinant 0);
  // SVD would answer it with a least-squares matrix that folds the grid.
  if (cv::determinant(cv::getPerspectiveTransform(src, dst, cv::DECOMP_LU)) == 0.0) return cv::Mat();
  return cv::getPerspectiveTransform(src, dst, cv::DECOMP_SVD);
}

}  // namespace detect
