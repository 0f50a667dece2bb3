#include "detect/Homography.h"

#include <cmath>

namespace detect {

bool ApplyHomography(const cv::Mat& H, SpotArray& spots) {
  if (H.rows != 3 || H.cols != 3 || H.type() != CV_64F || !cv::checkRange(H)) return false;
  // getPerspectiveTransform answers a singular system with zeros and
  // H22 = 1, which would send every spot to (0, 0).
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

}  // namespace detect
