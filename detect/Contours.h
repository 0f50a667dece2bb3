// The outer contours of a binary image, as cv::findContours lists them with
// RETR_EXTERNAL and CHAIN_APPROX_SIMPLE on an image whose outermost pixel
// ring is 0, found without the photo-sized copy that function makes: the
// search runs in the image itself, which it alters (every sample ends 0 or
// a contour mark), and clears its outermost pixel ring first. The contours
// can be read from several threads at once.
#pragma once
#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc/types_c.h>

namespace detect {

class COuterContours {
 public:
  // bin: 8-bit single channel.
  explicit COuterContours(cv::Mat& bin);

  std::size_t Count() const { return m_contours.size(); }
  // The points of contour i, in the order the search traced them.
  void Points(std::size_t i, std::vector<cv::Point>& out) const;

 private:
  cv::MemStorage m_storage;
  std::vector<CvSeq*> m_contours;
};

}  // namespace detect
