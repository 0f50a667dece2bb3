// The walk over one spot's pixels that every measurement shares: outward
// from the spot centre in the order of the disc-offset table, limited by a
// circle of half the spot size or by the spot's outline polygon.
//
//   CSpotWalk walk(state, image, roi, spot, CSpotWalk::kLuminance);
//   walk.Run([&](const SDiscOffset& e) { sum += walk.ChannelValue(); return true; });
//
// Construction prepares the measurement: it zeroes the spot's dX, dY, dZ,
// picks the image-bits view, full scale, channel indexes and threshold by
// the data depth, sets both radii and rewinds the table. The visitor runs
// with the view on the visited pixel and returns false to end the walk.
#pragma once
#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>

#include "imageprocess/ImageBits.h"
#include "imageprocess/ProcessState.h"

namespace measure {

// Colour code of a multi-colour photo: the value of a pixel is the mean of
// its three channels.
inline constexpr std::int32_t kMultiColour = 12;

class CSpotWalk {
 public:
  // The colour pass ends polygon walks at half the luminance methods' radius.
  enum EPurpose { kLuminance, kColourPass };

  CSpotWalk(CProcessState& state, const cv::Mat& image, const cv::Rect& roi, SLedPointInfo& spot,
            EPurpose purpose);
  ~CSpotWalk();
  CSpotWalk(const CSpotWalk&) = delete;
  CSpotWalk& operator=(const CSpotWalk&) = delete;

  template <class Visitor>
  void Run(Visitor&& visit);

  std::uint32_t Red() { return m_pView->GetValue(m_nRed); }
  std::uint32_t Green() { return m_pView->GetValue(m_nGreen); }
  std::uint32_t Blue() { return m_pView->GetValue(m_nBlue); }
  // The pixel's value by the photo's colour code.
  std::uint32_t ChannelValue();
  // True when the channel(s) the colour code names reach the threshold.
  bool Passes();

  double FullScale() const { return m_dFullScale; }
  std::uint32_t Threshold() const { return m_nThreshold; }
  float PolygonRadius() const { return m_fPolyRadius; }
  float CircleRadius() const { return m_fCircleRadius; }

 private:
  enum EBoundary { kCircle, kPolygon, kUnbounded };

  // Rounds a coordinate half to even; false when it lies outside 0..limit-1.
  static bool PixelIndex(double v, int limit, int* out);
  bool Inside(const SDiscOffset& e) const;

  CProcessState& m_state;
  const cv::Mat& m_image;
  const SLedPointInfo& m_spot;
  IImageBits* m_pView = nullptr;
  double m_dFullScale = 255.0;
  std::int32_t m_nRed = 2, m_nGreen = 1, m_nBlue = 0;
  std::uint32_t m_nThreshold = 5;
  float m_fPolyRadius = 0.0f;
  float m_fCircleRadius = 0.0f;
  EBoundary m_boundary = kCircle;
};

template <class Visitor>
void CSpotWalk::Run(Visitor&& visit) {
  CDiscOffsetTable& table = m_state.m_discOffsets;
  // A walk that reaches the end of the filled table ends there.
  while (table.Cursor() < table.FilledCount()) {
    const SDiscOffset e = table.Next();
    const bool bStop = m_boundary == kCircle && e.fDist > m_fCircleRadius;
    if (m_boundary == kPolygon && !Inside(e)) {
      if (e.fDist > m_fPolyRadius) return;
      continue;
    }
    if (bStop) return;
    int row = 0, col = 0;
    // A position outside the image contributes nothing; the walk goes on.
    if (!PixelIndex(static_cast<double>(m_spot.ptCenter.x) + e.dx, m_image.cols, &col) ||
        !PixelIndex(static_cast<double>(m_spot.ptCenter.y) + e.dy, m_image.rows, &row)) {
      continue;
    }
    m_pView->MoveTo(m_image, row, col);
    if (!visit(e)) return;
  }
}

inline bool CSpotWalk::PixelIndex(double v, int limit, int* out) {
  const double r = std::nearbyint(v);  // default rounding: halves to even
  if (!(r >= 0.0 && r < static_cast<double>(limit))) return false;
  *out = static_cast<int>(r);
  return true;
}

}  // namespace measure
