// Otsu's threshold of an 8-bit single-channel image, exactly as
// cv::threshold with THRESH_OTSU finds it, with the histogram counted in
// bands of rows on the worker threads (counts add up the same in any
// order); the rest is the same arithmetic in the same order.
#pragma once
#include <opencv2/core.hpp>

namespace detect {

double OtsuThreshold(const cv::Mat& image);

}  // namespace detect
