#include "detect/Contours.h"

#include <opencv2/imgproc/imgproc_c.h>

namespace detect {

COuterContours::COuterContours(cv::Mat& bin) : m_storage(cvCreateMemStorage()) {
  // The search needs a pixel inside the cleared ring; a smaller image has
  // no contour.
  if (bin.rows < 3 || bin.cols < 3) {
    bin.setTo(0);
    return;
  }
  CvMat header = cvMat(bin);
  CvSeq* first = nullptr;
  cvFindContours(&header, m_storage, &first, sizeof(CvContour), CV_RETR_EXTERNAL,
                 CV_CHAIN_APPROX_SIMPLE, cvPoint(0, 0));
  for (CvSeq* c = first; c != nullptr; c = c->h_next) m_contours.push_back(c);
}

void COuterContours::Points(std::size_t i, std::vector<cv::Point>& out) const {
  const CvSeq* c = m_contours[i];
  out.resize(static_cast<std::size_t>(c->total));
  if (!out.empty()) cvCvtSeqToArray(c, out.data());
}

}  // namespace detect
