// The local spot search: background plane and noise from a ring, a peak
// inside the search disc, its significance, then the blob at a local
// threshold and the record detection would make of it.
#include "detect/LocalSpot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detect/Detect.h"

namespace detect {
namespace {

// Radii as shares of the spacing.
constexpr double kSearchShare = 0.35;  // the search disc
constexpr double kCellShare = 0.5;     // the cell: the ring's outer edge, the blob's reach
constexpr double kMinSnr = 7.0;
constexpr double kClipSigmas = 3.0;     // ring samples farther off stay out of the plane
constexpr double kOutlierSigmas = 4.0;  // box sums farther off stay out of the noise
constexpr double kBlobSigmas = 3.0;     // lowest blob threshold, pixel sigmas
constexpr double kMadToSigma = 1.4826;
constexpr double kSigmaFloor = 0.5;  // units of the data
constexpr std::size_t kMinRingSamples = 12;
constexpr double kMinAreaShare = 0.25;  // as detection's size filter
constexpr int kCentroidMargin = 2;      // pixels around the blob's box

// One channel of a rectangle of a 3-channel image as single precision (by
// hand: for a few hundred pixels OpenCV's channel split costs more than the
// copy).
template <typename T>
void ReadChannel(const cv::Mat& image, const cv::Rect& rc, int ch, cv::Mat& out) {
  out.create(rc.height, rc.width, CV_32F);
  for (int y = 0; y < rc.height; ++y) {
    const T* p = image.ptr<T>(rc.y + y) + static_cast<std::ptrdiff_t>(rc.x) * 3 + ch;
    float* o = out.ptr<float>(y);
    for (int x = 0; x < rc.width; ++x) o[x] = static_cast<float>(p[3 * x]);
  }
}

// A row's run of pixels x0..x1, empty when x0 > x1.
struct SSpan {
  int x0, x1;
};

// The pixels a step visits: the cell (within half the spacing), the search
// disc, and the ring of the cell outside the search disc.
enum ERegion { kCell, kSearch, kRing };

struct SRingSample {
  float dx, dy, v;
};

// A 3 x 3 sum above the plane and its centre's distance from the place.
struct SBoxSum {
  float r, s;
};

// The upper median of f over every other element of v, in scratch: a
// scale for clipping as good as all of them give, at half the cost.
template <class T, class F>
float HalfMedian(const std::vector<T>& v, F&& f, std::vector<float>& scratch) {
  scratch.clear();
  for (std::size_t i = 0; i < v.size(); i += 2) scratch.push_back(f(v[i]));
  const auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
  std::nth_element(scratch.begin(), mid, scratch.end());
  return *mid;
}

// A coordinate bound as a whole number in lo..hi; the bound may lie far
// outside an int.
int Bound(double v, int lo, int hi) {
  return static_cast<int>(std::clamp(v, double(lo), double(hi)));
}

class CLocalSearch {
 public:
  CLocalSearch(const CProcessState& s, const cv::Mat& image, const SLocalQuery& q)
      : m_s(s),
        m_image(image),
        m_px(q.ptPredicted.x),
        m_py(q.ptPredicted.y),
        m_dSearch(kSearchShare * q.dSpacing),
        m_dCell(kCellShare * q.dSpacing),
        m_dSpotRadius(q.dSpotRadius) {}

  // False when nothing significant is there.
  bool Run(SLedPointInfo* pSpot) {
    if (!(ReadWindow() && FitBackground() && FindCandidate() && BoxNoise() && Significant())) {
      return false;
    }
    Residuals();
    return GrowBlob() && MakeRecord(pSpot);
  }

 private:
  double Dist2(int x, int y) const {
    const double dx = x - m_px, dy = y - m_py;
    return dx * dx + dy * dy;
  }
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y - m_rc.y) * static_cast<std::size_t>(m_rc.width) +
           static_cast<std::size_t>(x - m_rc.x);
  }

  // The pixels within r of the place, per row of the window.
  void Spans(double r, std::vector<SSpan>& out) const {
    out.resize(static_cast<std::size_t>(m_rc.height));
    for (int j = 0; j < m_rc.height; ++j) {
      const double dy = m_rc.y + j - m_py;
      const double h = std::sqrt(std::max(r * r - dy * dy, 0.0));
      const bool bRow = std::fabs(dy) <= r;
      out[j].x0 =
          bRow ? Bound(std::ceil(m_px - h), m_rc.x, m_rc.x + m_rc.width) : m_rc.x + m_rc.width;
      out[j].x1 =
          bRow ? Bound(std::floor(m_px + h), m_rc.x - 1, m_rc.x + m_rc.width - 1) : m_rc.x - 1;
    }
  }

  // Calls f(x, y, index) for every pixel of the region inside clip, row by
  // row from the top.
  template <class F>
  void ForRegion(ERegion region, const cv::Rect& clip, F&& f) const {
    const std::vector<SSpan>& outer = region == kSearch ? m_search : m_cell;
    for (int y = clip.y; y < clip.y + clip.height; ++y) {
      const std::size_t j = static_cast<std::size_t>(y - m_rc.y);
      const int x0 = std::max(outer[j].x0, clip.x),
                x1 = std::min(outer[j].x1, clip.x + clip.width - 1);
      // The ring runs on both sides of the search disc's span of the row.
      const int a1 = region == kRing ? std::min(x1, m_search[j].x0 - 1) : x1;
      const int b0 = region == kRing ? std::max({a1 + 1, m_search[j].x1 + 1, x0}) : x1 + 1;
      std::size_t i = Index(x0, y);
      for (int x = x0; x <= a1; ++x, ++i) f(x, y, i);
      i = Index(b0, y);
      for (int x = b0; x <= x1; ++x, ++i) f(x, y, i);
    }
  }

  // The square that holds the cell and the 3 x 3 neighbours of its pixels,
  // clipped to the image; the same inside the image's outermost ring.
  bool ReadWindow() {
    const double reach = m_dCell + 1.0;
    const int x0 = Bound(std::floor(m_px - reach), 0, m_image.cols);
    const int x1 = Bound(std::ceil(m_px + reach) + 1.0, 0, m_image.cols);
    const int y0 = Bound(std::floor(m_py - reach), 0, m_image.rows);
    const int y1 = Bound(std::ceil(m_py + reach) + 1.0, 0, m_image.rows);
    if (x1 <= x0 || y1 <= y0) return false;
    m_rc = cv::Rect(x0, y0, x1 - x0, y1 - y0);
    m_rcInner = m_rc & cv::Rect(1, 1, m_image.cols - 2, m_image.rows - 2);
    m_bCut = m_px - m_dCell < 0.0 || m_py - m_dCell < 0.0 || m_px + m_dCell > m_image.cols - 1.0 ||
             m_py + m_dCell > m_image.rows - 1.0;
    Spans(m_dCell, m_cell);
    Spans(m_dSearch, m_search);
    const bool bRgb = m_image.depth() == CV_16U;  // the 16-bit image holds red first
    const int ch = DetectionPlane(m_s.m_nColor);
    if (ch < 0) {
      cv::Mat grey;
      cv::cvtColor(m_image(m_rc), grey, bRgb ? cv::COLOR_RGB2GRAY : cv::COLOR_BGR2GRAY);
      grey.convertTo(m_v, CV_32F);
    } else if (bRgb) {
      ReadChannel<std::uint16_t>(m_image, m_rc, 2 - ch, m_v);
    } else {
      ReadChannel<std::uint8_t>(m_image, m_rc, ch, m_v);
    }
    return true;
  }

  // The background plane a + b dx + c dy around the place, fitted to the
  // ring's pixels within kClipSigmas of their median.
  bool FitBackground() {
    std::vector<SRingSample> ring;
    std::vector<float> vals;
    ring.reserve(m_v.total());
    ForRegion(kRing, m_rc, [&](int x, int y, std::size_t i) {
      ring.push_back(
          {static_cast<float>(x - m_px), static_cast<float>(y - m_py), m_v.ptr<float>()[i]});
    });
    if (ring.size() < kMinRingSamples) return false;
    const float median = HalfMedian(ring, [](const SRingSample& r) { return r.v; }, vals);
    auto dev = [&](const SRingSample& r) { return std::fabs(r.v - median); };
    const float mad = HalfMedian(ring, dev, vals);
    const double clip = kClipSigmas * std::max(kMadToSigma * mad, kSigmaFloor);
    m_a = median;
    m_b = m_c = 0.0;
    m_nBackground = ring.size();
    // A ring the image cuts would tilt the plane by what is missing.
    if (!m_bCut) FitPlane(ring, median, clip);
    m_fSlopeX = static_cast<float>(m_b);
    m_fRowPlane.resize(static_cast<std::size_t>(m_rc.height));
    for (int j = 0; j < m_rc.height; ++j) {
      m_fRowPlane[j] = static_cast<float>(Plane(m_rc.x - m_px, m_rc.y + j - m_py));
    }
    return true;
  }

  // Sigma of the 3 x 3 sums above the plane centred on the ring: the sums,
  // not single pixels, carry the noise that neighbours share, as a
  // demosaiced photo's do. Every other pixel of the ring (a checkerboard)
  // centres one: neighbouring sums share most of their pixels, so the others
  // add little. A spot wider than the search disc lights its own ring, the
  // more the nearer: the sums' straight trend with the distance from the
  // place is light, not noise, and is taken out first. Sigma is then the
  // sums' spread about their median, leaving out those more than
  // kOutlierSigmas off by their median absolute deviation (a flank, a hot
  // pixel): as robust as that deviation, and steadier. A sum of nine pixels
  // of half a unit each is the least.
  bool BoxNoise() {
    std::vector<SBoxSum> sums;
    std::vector<float> scratch;
    ForRegion(kRing, m_rcInner, [&](int x, int y, std::size_t i) {
      if (((x + y) & 1) == 0) {
        sums.push_back({static_cast<float>(std::sqrt(Dist2(x, y))), BoxAbove(x, y, i)});
      }
    });
    if (sums.size() < kMinRingSamples) return false;
    TakeOutTrend(sums);
    const float median = HalfMedian(sums, [](const SBoxSum& b) { return b.s; }, scratch);
    auto dev = [&](const SBoxSum& b) { return std::fabs(b.s - median); };
    const double clip = kOutlierSigmas * kMadToSigma * HalfMedian(sums, dev, scratch);
    double n = 0.0, sq = 0.0;
    for (const SBoxSum& b : sums) {
      if (dev(b) > clip) continue;
      n += 1.0;
      sq += static_cast<double>(b.s - median) * (b.s - median);
    }
    m_dBoxSigma = std::max(n > 0.0 ? std::sqrt(sq / n) : 0.0, 3.0 * kSigmaFloor);
    return true;
  }

  // Subtracts from the sums their least-squares line over the distance. A
  // hot pixel or a flank bends the line, which only widens what is left.
  static void TakeOutTrend(std::vector<SBoxSum>& sums) {
    double n = 0.0, sr = 0.0, ss = 0.0, srr = 0.0, srs = 0.0;
    for (const SBoxSum& b : sums) {
      n += 1.0;
      sr += b.r;
      ss += b.s;
      srr += static_cast<double>(b.r) * b.r;
      srs += static_cast<double>(b.r) * b.s;
    }
    const double var = n * srr - sr * sr;
    // A ring of one width has no trend to give.
    if (!(var > 0.0)) return;
    const double slope = (n * srs - sr * ss) / var, r0 = sr / n;
    for (SBoxSum& b : sums) b.s -= static_cast<float>(slope * (b.r - r0));
  }

  // The 3 x 3 sum of the samples around window index i (pixel x, y) above
  // the plane, which sums to nine times its value at the centre.
  float BoxAbove(int x, int y, std::size_t i) const {
    const std::ptrdiff_t w = m_rc.width;
    const float* v = m_v.ptr<float>() + i;
    const float sum =
        (v[-w - 1] + v[-w] + v[-w + 1]) + (v[-1] + v[0] + v[1]) + (v[w - 1] + v[w] + v[w + 1]);
    return sum - 9.0f * (m_fRowPlane[static_cast<std::size_t>(y - m_rc.y)] +
                         m_fSlopeX * static_cast<float>(x - m_rc.x));
  }

  // The samples above the plane over the window, for the blob and its centre.
  void Residuals() {
    m_r.resize(m_v.total());
    const float* v = m_v.ptr<float>();
    for (int j = 0; j < m_rc.height; ++j) {
      const std::size_t i0 = static_cast<std::size_t>(j) * static_cast<std::size_t>(m_rc.width);
      for (int k = 0; k < m_rc.width; ++k) {
        m_r[i0 + k] = v[i0 + k] - (m_fRowPlane[j] + m_fSlopeX * static_cast<float>(k));
      }
    }
  }

  // Least squares over the samples within clip of the median; too few keep
  // the median as a level.
  void FitPlane(const std::vector<SRingSample>& ring, double median, double clip) {
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0, syy = 0.0;
    double sv = 0.0, svx = 0.0, svy = 0.0;
    for (const SRingSample& r : ring) {
      if (std::fabs(r.v - median) > clip) continue;
      n += 1.0;
      sx += r.dx;
      sy += r.dy;
      sxx += double(r.dx) * r.dx;
      sxy += double(r.dx) * r.dy;
      syy += double(r.dy) * r.dy;
      sv += r.v;
      svx += double(r.v) * r.dx;
      svy += double(r.v) * r.dy;
    }
    const cv::Matx33d a(n, sx, sy, sx, sxx, sxy, sy, sxy, syy);
    cv::Vec3d p;
    if (n < kMinRingSamples || !cv::solve(a, cv::Vec3d(sv, svx, svy), p, cv::DECOMP_CHOLESKY)) {
      return;
    }
    m_nBackground = static_cast<std::size_t>(n);
    m_a = p[0];
    m_b = p[1];
    m_c = p[2];
  }

  double Plane(double dx, double dy) const { return m_a + m_b * dx + m_c * dy; }

  // The disc pixel with the largest 3 x 3 sum, first in row order on a tie;
  // false when none lies a pixel inside the rim.
  bool FindCandidate() {
    bool bFound = false;
    float best = 0.0f;
    cv::Point peak;
    ForRegion(kSearch, m_rcInner, [&](int x, int y, std::size_t i) {
      const float sum = BoxAbove(x, y, i);
      if (!bFound || sum > best) {
        best = sum;
        peak = cv::Point(x, y);
        bFound = true;
      }
    });
    m_fPeakSum = best;
    m_ptPeak = peak;
    // Light that peaks on the image's edge may come from beyond it.
    const cv::Rect core(2, 2, m_image.cols - 4, m_image.rows - 4);
    const double inner = m_dSearch - 1.0;
    return bFound && peak.inside(core) && inner > 0.0 && Dist2(peak.x, peak.y) <= inner * inner;
  }

  // The candidate's sum against the ring's sums; the plane's own
  // uncertainty counts for the nine pixels it is subtracted from.
  bool Significant() const {
    const double noise = m_dBoxSigma * std::sqrt(1.0 + 9.0 / static_cast<double>(m_nBackground));
    return m_fPeakSum >= kMinSnr * noise;
  }

  // The level the n-th brightest pixel of the cell reaches, n the pixel
  // count of a round blob in the typical spot's box.
  float TypicalLevel() const {
    std::vector<float> cell;
    ForRegion(kCell, m_rcInner, [&](int, int, std::size_t i) { cell.push_back(m_r[i]); });
    const double n = std::round(CV_PI / 2.0 * m_dSpotRadius * m_dSpotRadius);
    const std::size_t k = static_cast<std::size_t>(std::clamp(n - 1.0, 0.0, cell.size() - 1.0));
    std::nth_element(cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(k), cell.end(),
                     std::greater<float>());
    return cell[k];
  }

  // The 8-connected pixels from the seed that reach the threshold, within
  // the cell and inside the image's outermost ring.
  bool GrowBlob() {
    cv::Point seed = m_ptPeak;
    for (int j = -1; j <= 1; ++j) {
      for (int i = -1; i <= 1; ++i) {
        const cv::Point p(m_ptPeak.x + i, m_ptPeak.y + j);
        if (p.inside(m_rcInner) && m_r[Index(p.x, p.y)] > m_r[Index(seed.x, seed.y)]) seed = p;
      }
    }
    // A pixel's sigma as the sums' would be for independent pixels.
    const float level =
        std::min(std::max(TypicalLevel(), static_cast<float>(kBlobSigmas * m_dBoxSigma / 3.0)),
                 0.5f * m_r[Index(seed.x, seed.y)]);
    // 1: may join, 2: joined. The neighbours of a pixel that may join lie in
    // the window.
    std::vector<std::uint8_t> state(m_r.size(), 0);
    ForRegion(kCell, m_rcInner, [&](int, int, std::size_t i) { state[i] = m_r[i] >= level; });
    const std::ptrdiff_t w = m_rc.width;
    const std::ptrdiff_t steps[8] = {-w - 1, -w, -w + 1, -1, 1, w - 1, w, w + 1};
    std::vector<std::size_t> joined(1, Index(seed.x, seed.y));
    state[joined[0]] = 2;
    for (std::size_t k = 0; k < joined.size(); ++k) {
      for (std::ptrdiff_t d : steps) {
        const std::size_t at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(joined[k]) + d);
        if (state[at] != 1) continue;
        state[at] = 2;
        joined.push_back(at);
      }
    }
    m_blob.clear();
    for (std::size_t i : joined) {
      m_blob.emplace_back(m_rc.x + static_cast<int>(i % m_rc.width),
                          m_rc.y + static_cast<int>(i / m_rc.width));
    }
    m_box = cv::boundingRect(m_blob);
    // The typical box, square, holds 2 dSpotRadius^2.
    return m_box.area() >= kMinAreaShare * 2.0 * m_dSpotRadius * m_dSpotRadius;
  }

  bool MakeRecord(SLedPointInfo* pSpot) const {
    SLedPointInfo spot;
    spot.rcBox = m_box;
    spot.dRadius = HalfDiagonal(m_box.width, m_box.height);
    if (m_s.m_optBoundary.IsCurrent(opt::kOuterContour) ||
        m_s.m_optBoundary.IsCurrent(opt::kConvexHull)) {
      if (!Outline(spot)) return false;
    } else {
      CentreByLight(spot);
    }
    const double dx = spot.ptCenter.x - m_px, dy = spot.ptCenter.y - m_py;
    if (!(dx * dx + dy * dy <= m_dSearch * m_dSearch)) return false;
    *pSpot = std::move(spot);
    return true;
  }

  // The circle type: the box centred on the centroid of the light above the
  // background. The centroid takes the pixel ring around the box as well
  // (within the cell), so that the box's cut through the flanks does not
  // pull it towards the box's centre; sums in single precision, as
  // detection's.
  void CentreByLight(SLedPointInfo& spot) const {
    const cv::Rect& rc = m_box;
    const int g = kCentroidMargin;
    const cv::Rect rw = cv::Rect(rc.x - g, rc.y - g, rc.width + 2 * g, rc.height + 2 * g) & m_rc;
    const double r2 = m_dCell * m_dCell;
    float s = 0.0f, sx = 0.0f, sy = 0.0f;
    for (int y = rw.y; y < rw.y + rw.height; ++y) {
      for (int x = rw.x; x < rw.x + rw.width; ++x) {
        if (Dist2(x, y) > r2) continue;
        const float w = std::max(m_r[Index(x, y)], 0.0f);
        s += w;
        sx += w * static_cast<float>(x);
        sy += w * static_cast<float>(y);
      }
    }
    const cv::Point2f c(sx / s, sy / s);  // s > 0: the seed is in the box
    const float cx = static_cast<float>(rc.x + rc.width * 0.5);
    const float cy = static_cast<float>(rc.y + rc.height * 0.5);
    spot.ptBoxCenter = cv::Point2f(cx, cy);
    // The whole new coordinate is truncated, not just the shift.
    spot.rcBox.x = static_cast<int>(std::trunc(rc.x + (static_cast<double>(c.x) - cx)));
    spot.rcBox.y = static_cast<int>(std::trunc(rc.y + (static_cast<double>(c.y) - cy)));
    spot.ptCenter = spot.ptPos = c;
  }

  // The polygon types: the blob's outer contour, or its clockwise hull, and
  // the polygon's centroid. False when the polygon has no area.
  bool Outline(SLedPointInfo& spot) const {
    // A ring of zeros around the blob, as the contour search needs.
    cv::Mat mask = cv::Mat::zeros(m_box.height + 2, m_box.width + 2, CV_8U);
    for (const cv::Point& p : m_blob) {
      mask.at<std::uint8_t>(p.y - m_box.y + 1, p.x - m_box.x + 1) = 255;
    }
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE,
                     cv::Point(m_box.x - 1, m_box.y - 1));
    if (contours.empty()) return false;
    auto outline = std::make_unique<std::vector<cv::Point>>();
    if (m_s.m_optBoundary.IsCurrent(opt::kConvexHull)) {
      std::vector<int> idx;
      cv::convexHull(contours[0], idx, true, false);
      outline->reserve(idx.size());
      for (int i : idx) outline->push_back(contours[0][static_cast<std::size_t>(i)]);
    } else {
      *outline = std::move(contours[0]);
    }
    const cv::Moments m = cv::moments(*outline, true);
    if (m.m00 == 0.0) return false;
    const cv::Point2f c(static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00));
    spot.ptCenter = spot.ptPos = spot.ptBoxCenter = c;
    spot.pBoundary = std::move(outline);
    return true;
  }

  const CProcessState& m_s;
  const cv::Mat& m_image;
  const double m_px, m_py;
  const double m_dSearch, m_dCell, m_dSpotRadius;
  cv::Rect m_rc;                        // the window, image pixels
  cv::Rect m_rcInner;                   // the window inside the image's outermost ring
  std::vector<SSpan> m_cell, m_search;  // per row of the window
  bool m_bCut = false;                  // the image cuts the ring
  cv::Mat m_v;                          // the plane's samples over the window, single precision
  std::vector<float> m_r;               // the same above the background
  double m_a = 0.0, m_b = 0.0, m_c = 0.0;
  std::vector<float> m_fRowPlane;  // the plane at each row's first pixel
  float m_fSlopeX = 0.0f;          // and its rise per pixel along the row
  double m_dBoxSigma = 0.0;
  std::size_t m_nBackground = 0;
  cv::Point m_ptPeak;
  float m_fPeakSum = 0.0f;
  std::vector<cv::Point> m_blob;
  cv::Rect m_box;
};

bool Finite(double v) { return std::isfinite(v); }

}  // namespace

HRESULT FindSpotNear(const CProcessState& s, const SLocalQuery& q, SLedPointInfo* pSpot) {
  if (pSpot == nullptr || !Finite(q.ptPredicted.x) || !Finite(q.ptPredicted.y) ||
      !(Finite(q.dSpacing) && q.dSpacing >= kMinLocalSpacing) ||
      !(Finite(q.dSpotRadius) && q.dSpotRadius > 0.0)) {
    return E_INVALIDARG;
  }
  const cv::Mat& image = s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16;
  if (image.empty() || (image.type() != CV_16UC3 && image.type() != CV_8UC3)) return E_FAIL;
  try {
    CLocalSearch search(s, image, q);
    return search.Run(pSpot) ? S_OK : S_FALSE;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace detect
