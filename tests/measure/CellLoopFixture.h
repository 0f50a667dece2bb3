// The cell loop of the measurement as it was, one spot at a time, kept as
// the reference for the driver that measures the spots ahead on the worker
// threads; a run of either that records what every spot ends with, bit for
// bit; and the scenes they are compared on: rendered tiles and random
// patches.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "measure/Aperture.h"
#include "measure/Blur.h"
#include "measure/Extraction.h"
#include "measure/Measure.h"
#include "measure/MeasureFixture.h"
#include "support/CountingCancel.h"
#include "tools/Render.h"

namespace measuretest {

// --- The loop as it was -------------------------------------------------------

inline long long RefTrunc(double v) {
  constexpr double kLimit = 1099511627776.0;
  if (!(v == v)) return 0;
  return static_cast<long long>(std::clamp(v, -kLimit, kLimit));
}

inline cv::Rect RefClip(long long x, long long y, long long w, long long h, const cv::Mat& image) {
  const long long x0 = std::max(x, 0LL), y0 = std::max(y, 0LL);
  const long long x1 = std::min(x + w, static_cast<long long>(image.cols));
  const long long y1 = std::min(y + h, static_cast<long long>(image.rows));
  if (x1 <= x0 || y1 <= y0) return cv::Rect();
  return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                  static_cast<int>(y1 - y0));
}

inline cv::Rect RefClip(const cv::Rect& rc, const cv::Mat& image) {
  return RefClip(rc.x, rc.y, rc.width, rc.height, image);
}

inline cv::Rect RefSquare(const SLedPointInfo& spot, float fSpotSize, const cv::Mat& image) {
  const double dHalf = fSpotSize * 0.5;
  const long long nSide = RefTrunc(fSpotSize);
  return RefClip(RefTrunc(spot.ptCenter.x - dHalf), RefTrunc(spot.ptCenter.y - dHalf), nSide, nSide,
                 image);
}

// The blur of the one-spot mode, the photo's aperture plan, each cell's
// spots measured in turn and summed in modes 1 and 2, the hook asked after
// every measured cell.
inline HRESULT ReferenceMeasureLeds(CProcessState& s, bool bTwoSpot) {
  cv::Mat& image = s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16;
  if (!bTwoSpot && s.m_optMethod.IsCurrent(opt::kFuzzyExtremum)) measure::BlurWorkingImage(image);
  std::optional<measure::SAperturePlan> plan;
  if (s.m_optMethod.IsCurrent(opt::kAperturePhotometry)) plan = measure::PlanApertures(s, image);
  const measure::SAperturePlan* pPlan = plan ? &*plan : nullptr;
  const size_t nCells = static_cast<size_t>(s.m_nCols) * static_cast<size_t>(s.m_nRows);
  for (size_t i = 0; i < nCells; ++i) {
    SLedPointInfo* upper = s.m_arrCells[i];
    SLedPointInfo* lower = bTwoSpot ? s.m_arrLowerCells[i] : nullptr;
    if (upper == nullptr || (bTwoSpot && lower == nullptr)) continue;
    if (!bTwoSpot) {
      measure::MeasureSpot(s, image, RefSquare(*upper, s.m_fSpotSize, image), *upper, pPlan);
    } else {
      measure::MeasureSpot(s, image, RefClip(upper->rcBox, image), *upper, pPlan);
      measure::MeasureSpot(s, image, RefClip(lower->rcBox, image), *lower, pPlan);
      upper->dX += lower->dX;
      upper->dY += lower->dY;
      upper->dZ += lower->dZ;
      lower->dX = upper->dX;
      lower->dY = upper->dY;
      lower->dZ = upper->dZ;
      if (upper->nClipped >= 0 && lower->nClipped >= 0) {
        upper->nClipped += lower->nClipped;
        lower->nClipped = upper->nClipped;
      }
    }
    if (s.IsCancelled()) return E_FAIL;
  }
  return S_OK;
}

// --- One run, recorded ----------------------------------------------------------

inline std::uint64_t Bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// What a measurement leaves in a spot, bit for bit.
struct SOutcome {
  std::uint64_t x, y, z;
  std::int32_t nClipped;
  bool operator==(const SOutcome&) const = default;
};

inline constexpr double kUnmeasured = -7.0;

struct SLoopRun {
  HRESULT hr;
  int nAsked;
  std::vector<SOutcome> spots;
  std::vector<std::uint8_t> pixels;  // the working image afterwards
};

// One run on a fresh copy of the photo, every spot marked unmeasured, with
// clipped counts of -1, 0 and 1 for the two-spot loop to add up.
inline SLoopRun RunLoop(CProcessState& s, const cv::Mat& photo, bool bTwoSpot, int nCancelFrom,
                        bool bReference) {
  (s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16) = photo.clone();
  for (size_t i = 0; i < s.m_arrSpots.size(); ++i) {
    SLedPointInfo& p = *s.m_arrSpots[i];
    p.dX = p.dY = p.dZ = kUnmeasured;
    p.nClipped = static_cast<std::int32_t>(i % 3) - 1;
  }
  testsupport::CCountingCancel cancel(nCancelFrom);
  s.m_pCancel = &cancel;
  const HRESULT hr =
      bReference ? ReferenceMeasureLeds(s, bTwoSpot) : measure::MeasureLeds(s, bTwoSpot);
  s.m_pCancel = nullptr;
  SLoopRun run{hr, cancel.m_nAsked, {}, {}};
  for (const auto& p : s.m_arrSpots) {
    run.spots.push_back({Bits(p->dX), Bits(p->dY), Bits(p->dZ), p->nClipped});
  }
  const cv::Mat& image = s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16;
  run.pixels.assign(image.datastart, image.dataend);
  return run;
}

// The driver against the reference on the state as it stands; returns the
// reference run.
inline SLoopRun ExpectSameRun(CProcessState& s, const cv::Mat& photo, bool bTwoSpot,
                              int nCancelFrom, const std::string& what) {
  const SLoopRun ref = RunLoop(s, photo, bTwoSpot, nCancelFrom, true);
  const SLoopRun got = RunLoop(s, photo, bTwoSpot, nCancelFrom, false);
  const std::string label = what + ", cancel from " + std::to_string(nCancelFrom);
  EXPECT_EQ(got.hr, ref.hr) << label;
  EXPECT_EQ(got.nAsked, ref.nAsked) << label;
  EXPECT_TRUE(got.pixels == ref.pixels) << label;
  EXPECT_EQ(got.spots.size(), ref.spots.size()) << label;
  for (size_t i = 0; i < ref.spots.size() && i < got.spots.size(); ++i) {
    EXPECT_TRUE(got.spots[i] == ref.spots[i]) << label << ", spot " << i;
  }
  return ref;
}

// --- Scenes ---------------------------------------------------------------------

// Gives a new spot record more than its centre (outline, box, radius).
using FnDressSpot = std::function<void(cv::RNG&, SLedPointInfo&)>;

// A rendered tile in a state, its cells holding the drawn centres moved by
// up to a third of a pixel as detection would; returns the photo.
inline cv::Mat RenderedTile(const SRenderParams& rp, CProcessState& s, const FnDressSpot& dress) {
  SRenderTruth t;
  std::vector<std::uint16_t> samples;
  std::string err;
  EXPECT_TRUE(RenderPhoto(rp, &t, &samples, &err)) << err;
  cv::Mat photo(t.nHeight, t.nWidth, CV_16UC3);
  std::memcpy(photo.data, samples.data(), samples.size() * sizeof(std::uint16_t));
  s.m_pImage16 = photo.clone();
  s.m_pImage8 = cv::Mat(t.nHeight, t.nWidth, CV_8UC3, cv::Scalar(0, 0, 0));
  s.m_nCols = t.nCols;
  s.m_nRows = t.nRows;
  s.m_nMode = t.nMode;
  s.m_fSpotSize = static_cast<float>(t.dPitch / 3.0);
  for (float& b : s.m_fBackground) b = static_cast<float>(t.dBackground);
  s.m_arrCells.assign(t.cells.size(), nullptr);
  s.m_arrLowerCells.assign(t.nMode != 0 ? t.cells.size() : 0, nullptr);
  cv::RNG rng(rp.nSeed);
  for (size_t i = 0; i < t.cells.size(); ++i) {
    const SRenderCell& cell = t.cells[i];
    if (!cell.bLit) continue;
    for (size_t k = 0; k < cell.spots.size() && k < 2; ++k) {
      const float x = static_cast<float>(cell.spots[k].x + rng.uniform(-0.33, 0.33));
      const float y = static_cast<float>(cell.spots[k].y + rng.uniform(-0.33, 0.33));
      SLedPointInfo* p = AddSpot(s, x, y);
      if (dress) dress(rng, *p);
      (k == 0 ? s.m_arrCells : s.m_arrLowerCells)[i] = p;
    }
  }
  return photo;
}

// A random patch: background, ramps and blobs, some at full scale, 8 or 16
// bits, with spots at random places in random cells, some of them at or
// over the image edge, outside it, not a number, or in two cells at once;
// returns the photo.
inline cv::Mat RandomPatch(cv::RNG& rng, bool b16, bool bTwoSpot, CProcessState& s,
                           const FnDressSpot& dress) {
  const int w = rng.uniform(60, 180), h = rng.uniform(50, 140);
  const double full = b16 ? 65535.0 : 255.0;
  const double base = rng.uniform(0.0, 0.1) * full;
  const double gx = rng.uniform(-0.002, 0.002) * full, gy = rng.uniform(-0.002, 0.002) * full;
  struct SBlob {
    double x, y, sigma, peak;
  };
  std::vector<SBlob> blobs(static_cast<size_t>(rng.uniform(5, 40)));
  for (SBlob& b : blobs) {
    b = {rng.uniform(-5.0, w + 5.0), rng.uniform(-5.0, h + 5.0), rng.uniform(0.6, 4.0),
         rng.uniform(0.05, 1.6) * full};
  }
  cv::Mat photo(h, w, b16 ? CV_16UC3 : CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double v = base + gx * x + gy * y;
      for (const SBlob& b : blobs) {
        const double dx = x - b.x, dy = y - b.y;
        v += b.peak * std::exp(-(dx * dx + dy * dy) / (2.0 * b.sigma * b.sigma));
      }
      for (int k = 0; k < 3; ++k) {
        const double u = std::clamp(
            std::floor(v * rng.uniform(0.6, 1.0) + rng.gaussian(0.01 * full)), 0.0, full);
        if (b16) {
          photo.at<cv::Vec3w>(y, x)[k] = static_cast<std::uint16_t>(u);
        } else {
          photo.at<cv::Vec3b>(y, x)[k] = static_cast<std::uint8_t>(u);
        }
      }
    }
  }
  s.m_pImage8 = b16 ? cv::Mat(h, w, CV_8UC3, cv::Scalar(0, 0, 0)) : photo.clone();
  if (b16) {
    s.m_pImage16 = photo.clone();
  } else {
    s.m_pImage16.release();
  }
  s.m_nCols = rng.uniform(3, 9);
  s.m_nRows = rng.uniform(2, 7);
  s.m_nMode = bTwoSpot ? 1 : 0;
  s.m_fSpotSize = static_cast<float>(rng.uniform(3.0, 12.0));
  for (float& b : s.m_fBackground) b = static_cast<float>(base);
  const size_t nCells = static_cast<size_t>(s.m_nCols * s.m_nRows);
  s.m_arrCells.assign(nCells, nullptr);
  s.m_arrLowerCells.assign(bTwoSpot ? nCells : 0, nullptr);
  auto place = [&]() -> cv::Point2f {
    const int kind = rng.uniform(0, 20);
    if (kind == 0) return {std::numeric_limits<float>::quiet_NaN(), 10.0f};
    if (kind == 1) return {-40.0f, static_cast<float>(rng.uniform(0.0, h * 1.0))};
    if (kind == 2) {
      return {static_cast<float>(rng.uniform(-2.0, 3.0)),
              static_cast<float>(rng.uniform(0.0, h * 1.0))};
    }
    if (kind == 3) {
      return {static_cast<float>(w - rng.uniform(-2.0, 3.0)),
              static_cast<float>(h - rng.uniform(-2.0, 3.0))};
    }
    if (kind < 10) {
      const SBlob& b = blobs[static_cast<size_t>(rng.uniform(0, static_cast<int>(blobs.size())))];
      return {static_cast<float>(b.x + rng.uniform(-1.0, 1.0)),
              static_cast<float>(b.y + rng.uniform(-1.0, 1.0))};
    }
    return {static_cast<float>(rng.uniform(0.0, w * 1.0)),
            static_cast<float>(rng.uniform(0.0, h * 1.0))};
  };
  for (CellArray* cells : {&s.m_arrCells, &s.m_arrLowerCells}) {
    for (SLedPointInfo*& p : *cells) {
      if (rng.uniform(0, 6) == 0) continue;  // empty
      if (rng.uniform(0, 10) == 0 && !s.m_arrSpots.empty()) {
        p = s.m_arrSpots[static_cast<size_t>(rng.uniform(0, static_cast<int>(s.m_arrSpots.size())))]
                .get();
        continue;
      }
      const cv::Point2f c = place();
      p = AddSpot(s, c.x, c.y);
      if (dress) dress(rng, *p);
    }
  }
  return photo;
}

}  // namespace measuretest
