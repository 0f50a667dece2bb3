// Spot detection on the 8-bit working image: pixel corrections, Otsu
// binarisation, one spot per outer contour, then the shape and size filters.
#include "detect/Detect.h"

#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "detect/Contours.h"
#include "detect/Otsu.h"
#include "imageprocess/PixelMemory.h"
#include "imageprocess/RowBands.h"
#include "imageprocess/Select.h"

namespace detect {
namespace {

// Layout of the camera's correction table.
constexpr size_t kCountOffset = 52;
constexpr size_t kEntriesOffset = 56;
constexpr size_t kEntrySize = 20;

// Accepted width-to-height ratios, both ends included. The lower end is the
// float nearest 0.33, slightly above 0.33 and below one third.
constexpr float kMaxRatio = 3.0f;
constexpr float kMinRatio = 0.33f;

// A field of the table, stored little-endian like the host's own.
template <typename T>
T ReadField(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// sample - amount in extended precision, truncated toward zero, kept in 0..255.
std::uint8_t Subtract(std::uint8_t sample, float amount) {
  long double r = static_cast<long double>(sample) - static_cast<long double>(amount);
  if (!(r > 0.0L)) return 0;
  if (r >= 255.0L) return 255;
  return static_cast<std::uint8_t>(static_cast<int>(r));
}

// The table's amounts subtracted from the working image in table order;
// bChanged is set when a sample changed.
HRESULT SubtractCorrections(CProcessState& s, bool& bChanged) {
  if (s.m_pPixelCorrection == nullptr || s.m_pImage8.type() != CV_8UC3) return S_OK;
  const std::vector<std::uint8_t>& b = s.m_pPixelCorrection->bytes;
  if (b.size() < kEntriesOffset) return S_OK;
  const std::int32_t n = ReadField<std::int32_t>(b.data() + kCountOffset);
  const size_t nStored = (b.size() - kEntriesOffset) / kEntrySize;
  const size_t count = n > 0 ? std::min(static_cast<size_t>(n), nStored) : 0;
  for (size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = b.data() + kEntriesOffset + i * kEntrySize;
    const std::int32_t x = ReadField<std::int32_t>(e);
    const std::int32_t y = ReadField<std::int32_t>(e + 4);
    // A table that names pixels outside the image is not written through.
    if (x < 0 || y < 0 || x >= s.m_pImage8.cols || y >= s.m_pImage8.rows) continue;
    cv::Vec3b& px = s.m_pImage8.at<cv::Vec3b>(y, x);
    const cv::Vec3b was = px;
    px[0] = Subtract(px[0], ReadField<float>(e + 16));  // blue
    px[1] = Subtract(px[1], ReadField<float>(e + 12));  // green
    px[2] = Subtract(px[2], ReadField<float>(e + 8));   // red
    bChanged = bChanged || px != was;
  }
  return S_OK;
}

// Weighted mean pixel position of a region of the channel image; weights are
// the samples / 100, everything summed in single precision, top row first.
cv::Point2f IntensityCentroid(const cv::Mat& channel, const cv::Rect& rc) {
  float s = 0.0f, sx = 0.0f, sy = 0.0f;
  for (int y = rc.y; y < rc.y + rc.height; ++y) {
    const std::uint8_t* row = channel.ptr<std::uint8_t>(y);
    const float fy = static_cast<float>(y);
    for (int x = rc.x; x < rc.x + rc.width; ++x) {
      float w = static_cast<float>(row[x] / 100.0);
      s += w;
      sx += w * static_cast<float>(x);
      sy += w * fy;
    }
  }
  return cv::Point2f(sx / s, sy / s);
}

// The circle type: centroid of the channel samples in the box, and the box
// moved to be centred on it.
void MeasureByIntensity(const cv::Mat& channel, SLedPointInfo& spot) {
  const cv::Rect& rc = spot.rcBox;
  cv::Point2f c = IntensityCentroid(channel, rc);
  float cx = static_cast<float>(rc.x + rc.width * 0.5);
  float cy = static_cast<float>(rc.y + rc.height * 0.5);
  spot.ptBoxCenter = cv::Point2f(cx, cy);
  // A box without any lit sample (only with a foreign binary image) keeps its place.
  if (!std::isfinite(c.x) || !std::isfinite(c.y)) c = spot.ptBoxCenter;
  // The whole new coordinate is truncated, not just the shift.
  spot.rcBox.x = static_cast<int>(std::trunc(rc.x + (static_cast<double>(c.x) - cx)));
  spot.rcBox.y = static_cast<int>(std::trunc(rc.y + (static_cast<double>(c.y) - cy)));
  spot.ptCenter = spot.ptPos = c;
}

// The polygon types: outline (contour or clockwise hull) and its centroid.
// False when the polygon has no area.
bool MeasureByPolygon(const std::vector<cv::Point>& contour, bool hull, SLedPointInfo& spot) {
  auto outline = std::make_unique<std::vector<cv::Point>>();
  if (hull) {
    std::vector<int> idx;
    cv::convexHull(contour, idx, true, false);
    outline->reserve(idx.size());
    for (int i : idx) outline->push_back(contour[static_cast<size_t>(i)]);
  } else {
    *outline = contour;
  }
  cv::Moments m = cv::moments(*outline, true);
  if (m.m00 == 0.0) return false;
  cv::Point2f c(static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00));
  spot.ptCenter = spot.ptPos = spot.ptBoxCenter = c;
  spot.pBoundary = std::move(outline);
  return true;
}

// Deletes the spots keep() refuses, walking from the last to the first and
// keeping the order of the rest; after each spot stop() may end the walk, the
// spots visited so far staying filtered. Returns the number deleted, or -1
// when stopped.
template <typename Keep, typename Stop>
int FilterSpots(SpotArray& spots, Keep keep, Stop stop) {
  size_t w = spots.size();
  int nRemoved = 0;
  bool stopped = false;
  size_t i = spots.size();
  while (i > 0) {
    --i;
    if (keep(*spots[i])) {
      if (--w != i) spots[w] = std::move(spots[i]);
    } else {
      spots[i].reset();
      ++nRemoved;
    }
    if (stop()) {
      stopped = true;
      break;
    }
  }
  spots.erase(spots.begin() + static_cast<std::ptrdiff_t>(i),
              spots.begin() + static_cast<std::ptrdiff_t>(w));
  return stopped ? -1 : nRemoved;
}

}  // namespace

int DetectionPlane(std::int32_t nColor) {
  switch (nColor) {
    case 0:   // "R"
    case 13:  // "MR"
      return 2;
    case 1:   // "G"
    case 14:  // "MG"
      return 1;
    case 12:  // multi-colour
      return -1;
    default:  // blue and every code without a plane of its own
      return 0;
  }
}

// Sum and root rounded to single precision, like every distance of the spots.
double HalfDiagonal(int w, int h) {
  float hw = static_cast<float>(w * 0.5);
  float hh = static_cast<float>(h * 0.5);
  float sum = static_cast<float>(static_cast<double>(hw) * hw + static_cast<double>(hh) * hh);
  return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}


HRESULT ApplyPixelCorrection(CProcessState& s, bool* pbChanged) {
  bool bChanged = false;
  const HRESULT hr = SubtractCorrections(s, bChanged);
  if (pbChanged != nullptr) *pbChanged = bChanged;
  return hr;
}

HRESULT Binarize(CProcessState& s) {
  if (s.IsCancelled()) return E_FAIL;
  if (s.m_pImage8.empty() || s.m_pImage8.type() != CV_8UC3) return E_FAIL;
  // Photo-sized, so from the pixel memory, like the images they come from.
  s.m_pBinary = CreatePixelImage(s.m_pImage8.rows, s.m_pImage8.cols, CV_8UC1);
  cv::Mat channel = CreatePixelImage(s.m_pImage8.rows, s.m_pImage8.cols, CV_8UC1);
  const int plane = DetectionPlane(s.m_nColor);
  // Pixel by pixel, so bands of rows give the same samples as one pass.
  ForEachRowBand(channel.rows, [&](int y0, int y1) {
    const cv::Mat src = s.m_pImage8.rowRange(y0, y1);
    cv::Mat dst = channel.rowRange(y0, y1);
    if (plane < 0) {
      cv::cvtColor(src, dst, cv::COLOR_BGR2GRAY);
    } else {
      cv::extractChannel(src, dst, plane);
    }
  });
  if (s.IsCancelled()) return E_FAIL;
  cv::threshold(channel, s.m_pBinary, OtsuThreshold(channel), 255, cv::THRESH_BINARY);
  s.m_pChannel = channel;
  return s.IsCancelled() ? E_FAIL : S_OK;
}

HRESULT ExtractSpots(CProcessState& s) {
  if (s.m_pBinary.empty() || s.m_pBinary.type() != CV_8UC1) return E_FAIL;
  s.RetireAllSpots();
  s.m_bGridUnits = false;  // the new records are in image pixels
  const COuterContours contours(s.m_pBinary);
  if (contours.Count() == 0) return E_FAIL;
  if (s.IsCancelled()) return E_FAIL;

  const bool circle = s.m_optBoundary.IsCurrent(opt::kCircleBoundary);
  const bool outer = s.m_optBoundary.IsCurrent(opt::kOuterContour);
  const bool hull = s.m_optBoundary.IsCurrent(opt::kConvexHull);
  if (circle && s.m_pChannel.size() != s.m_pBinary.size()) return E_FAIL;
  // Each contour's spot depends on that contour alone: measured in
  // parallel, added in contour order.
  std::vector<SLedPointInfo> spots(contours.Count());
  std::vector<char> kept(contours.Count(), 0);
  ForEachRowBand(static_cast<int>(contours.Count()), [&](int i0, int i1) {
    std::vector<cv::Point> contour;
    for (int i = i0; i < i1; ++i) {
      contours.Points(static_cast<size_t>(i), contour);
      SLedPointInfo& spot = spots[static_cast<size_t>(i)];
      spot.rcBox = cv::boundingRect(contour);
      spot.dRadius = HalfDiagonal(spot.rcBox.width, spot.rcBox.height);
      if (circle) MeasureByIntensity(s.m_pChannel, spot);
      kept[static_cast<size_t>(i)] = (outer || hull) ? MeasureByPolygon(contour, hull, spot) : 1;
    }
  });
  s.m_arrSpots.reserve(spots.size());
  for (size_t i = 0; i < spots.size(); ++i) {
    if (kept[i]) s.m_arrSpots.push_back(std::make_unique<SLedPointInfo>(std::move(spots[i])));
  }
  return S_OK;
}

HRESULT FilterByShape(CProcessState& s) {
  if (s.m_arrSpots.empty()) return E_FAIL;
  auto keep = [](const SLedPointInfo& p) {
    if (p.rcBox.height <= 0) return false;
    float ratio = static_cast<float>(static_cast<double>(p.rcBox.width) / p.rcBox.height);
    return ratio >= kMinRatio && ratio <= kMaxRatio;
  };
  int r = FilterSpots(s.m_arrSpots, keep, [&s] { return s.IsCancelled(); });
  return r < 0 ? E_FAIL : S_OK;
}

HRESULT FilterBySize(CProcessState& s) {
  const std::int32_t n = static_cast<std::int32_t>(s.m_arrSpots.size());
  if (n <= 0) return S_OK;
  std::vector<std::int32_t> areas(static_cast<size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    areas[i] = s.m_arrSpots[i]->rcBox.width * s.m_arrSpots[i]->rcBox.height;
  }
  // For an even count this is the smaller of the two middle areas.
  const float m = static_cast<float>(
      SelectKthLargest(static_cast<const std::int32_t*>(areas.data()), n, n / 2));
  s.m_fSpotSize = static_cast<float>(std::sqrt(static_cast<double>(m)));
  const float lo = static_cast<float>(0.25 * m);
  const float hi = static_cast<float>(2.0 * m);
  auto keep = [lo, hi](const SLedPointInfo& p) {
    float area = static_cast<float>(p.rcBox.width * p.rcBox.height);
    return area >= lo && area <= hi;
  };
  int nRemoved = FilterSpots(s.m_arrSpots, keep, [] { return false; });
  // A cancelled pass reports nothing removed; the caller's own check stops.
  return s.IsCancelled() ? S_OK : nRemoved;
}

}  // namespace detect
