// The pixels aperture photometry reads: red, green and blue of the working
// image of either depth, visited disc by disc.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>

#include "measure/Aperture.h"

namespace measure {

inline double Luma(const double rgb[3]) {
  return kLumaWeights[0] * rgb[0] + kLumaWeights[1] * rgb[1] + kLumaWeights[2] * rgb[2];
}

// Red, green, blue of a 3-channel image of either depth; positions outside
// the image (or any image of another shape) are not readable.
class CRgbPixels {
 public:
  explicit CRgbPixels(const cv::Mat& image)
      : m_image(image),
        m_b16(image.depth() == CV_16U),
        m_bUsable(!image.empty() && image.channels() == 3 &&
                  (image.depth() == CV_16U || image.depth() == CV_8U)) {}

  bool Inside(long long x, long long y) const {
    return m_bUsable && x >= 0 && y >= 0 && x < m_image.cols && y < m_image.rows;
  }
  // True when every pixel centre within dReach of c lies inside the image.
  bool Holds(cv::Point2d c, double dReach) const {
    return m_bUsable && c.x - dReach >= 0.0 && c.y - dReach >= 0.0 &&
           c.x + dReach <= m_image.cols - 1.0 && c.y + dReach <= m_image.rows - 1.0;
  }
  // Red, green, blue of the pixel at (x, y), which lies inside the image.
  void Rgb(int x, int y, double rgb[3]) const {
    if (m_b16) {
      const std::uint16_t* p = m_image.ptr<std::uint16_t>(y) + 3 * x;
      rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
    } else {
      const std::uint8_t* p = m_image.ptr<std::uint8_t>(y) + 3 * x;  // blue, green, red
      rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
    }
  }
  bool Usable() const { return m_bUsable; }
  // Calls visit(x, y, dx, dy, rgb, bFull) for every pixel inside the image
  // whose centre lies within dReach of c, row by row.
  template <class Visit>
  void ForDisc(cv::Point2d c, double dReach, Visit&& visit) const;

 private:
  const cv::Mat& m_image;
  bool m_b16;
  bool m_bUsable;
};

template <class Visit>
inline void CRgbPixels::ForDisc(cv::Point2d c, double dReach, Visit&& visit) const {
  if (!m_bUsable || !std::isfinite(c.x) || !std::isfinite(c.y)) return;
  const double yLo = std::max(0.0, std::ceil(c.y - dReach));
  const double yHi = std::min(m_image.rows - 1.0, std::floor(c.y + dReach));
  for (double fy = yLo; fy <= yHi; ++fy) {
    const double dy = fy - c.y;
    const double h = std::sqrt(std::max(0.0, dReach * dReach - dy * dy));
    const double xLo = std::max(0.0, std::ceil(c.x - h));
    const double xHi = std::min(m_image.cols - 1.0, std::floor(c.x + h));
    if (xHi < xLo) continue;
    const int y = static_cast<int>(fy), x0 = static_cast<int>(xLo), x1 = static_cast<int>(xHi);
    double rgb[3];
    if (m_b16) {
      const std::uint16_t* p = m_image.ptr<std::uint16_t>(y) + 3 * x0;
      for (int x = x0; x <= x1; ++x, p += 3) {
        rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
        const bool bFull = p[0] == 65535u || p[1] == 65535u || p[2] == 65535u;
        visit(x, y, x - c.x, dy, rgb, bFull);
      }
    } else {
      const std::uint8_t* p = m_image.ptr<std::uint8_t>(y) + 3 * x0;  // blue, green, red
      for (int x = x0; x <= x1; ++x, p += 3) {
        rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
        const bool bFull = p[0] == 255u || p[1] == 255u || p[2] == 255u;
        visit(x, y, x - c.x, dy, rgb, bFull);
      }
    }
  }
}

}  // namespace measure
