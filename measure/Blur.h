// The FuzzyExtremum blur of the working image.
#pragma once
#include <opencv2/core.hpp>

namespace measure {

// 3 x 3 Gaussian (1 2 1 by 1 2 1, over 16), both sigmas 0, borders
// replicated, in place. 16-bit images round the exact mean half to even, as
// a filter through single-precision buffers does; 8-bit images take
// cv::GaussianBlur's fixed-point rounding (halves up), the intended one.
void BlurWorkingImage(cv::Mat& image);

}  // namespace measure
