// What a measurement leaves for the record besides the values: whether the
// colour pass ran, and per LED how many of its pixels were clipped.
#include "processor/ImageProcessor.h"

namespace {

// Pixels of image inside box (clipped to the image) with any channel at
// the image's clipping level: 65535 for 16 bits, 255 for 8 bits. A pixel
// counts once however many of its channels are clipped.
std::int32_t CountClipped(const cv::Mat& image, const cv::Rect& box) {
  const cv::Rect area = box & cv::Rect(0, 0, image.cols, image.rows);
  const int channels = image.channels();
  std::int32_t n = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      bool clipped = false;
      for (int k = 0; k < channels && !clipped; ++k) {
        clipped = image.depth() == CV_16U ? image.ptr<std::uint16_t>(y)[x * channels + k] == 65535
                                          : image.ptr<std::uint8_t>(y)[x * channels + k] == 255;
      }
      n += clipped ? 1 : 0;
    }
  }
  return n;
}

}  // namespace

void CImageProcessBase::NoteMeasurement(HRESULT hr) {
  if (FAILED(hr)) return;
  m_bColourPass = (m_dwSteps & STEP_COLOUR_PASS) != 0;
  // The image the measurement read: the 16-bit one when it exists.
  const cv::Mat& image = m_pImage16.empty() ? m_pImage8 : m_pImage16;
  if (image.empty()) return;
  for (size_t i = 0; i < m_arrCells.size(); ++i) {
    SLedPointInfo* upper = m_arrCells[i];
    if (upper == nullptr || upper->nClipped >= 0) continue;
    if (!TwoSpot()) {
      upper->nClipped = CountClipped(image, upper->rcBox);
      continue;
    }
    // A two-spot cell reports the sum of its spots, like its values.
    SLedPointInfo* lower = i < m_arrLowerCells.size() ? m_arrLowerCells[i] : nullptr;
    if (lower == nullptr) continue;
    upper->nClipped = lower->nClipped =
        CountClipped(image, upper->rcBox) + CountClipped(image, lower->rcBox);
  }
}
