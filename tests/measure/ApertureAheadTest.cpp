// The aperture method's cells measured ahead on the worker threads against
// the one-spot-at-a-time loop kept here as the reference: every spot ends
// with the same bits of X, Y, Z and the same clipped count, the cancel hook
// is asked as often, and a cancel leaves the same spots measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "measure/Aperture.h"
#include "measure/Extraction.h"
#include "measure/Measure.h"
#include "measure/MeasureFixture.h"
#include "support/CountingCancel.h"
#include "tools/Render.h"

namespace {

using measuretest::AddSpot;
using testsupport::CCountingCancel;

// The driver's loop as it was: each cell's spots measured in turn, summed
// in modes 1 and 2, the hook asked after every measured cell.
HRESULT ReferenceMeasureLeds(CProcessState& s, bool bTwoSpot) {
  const cv::Mat& image = s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16;
  const size_t nCells = static_cast<size_t>(s.m_nCols) * static_cast<size_t>(s.m_nRows);
  const measure::SAperturePlan plan = measure::PlanApertures(s, image);
  for (size_t i = 0; i < nCells; ++i) {
    SLedPointInfo* upper = s.m_arrCells[i];
    SLedPointInfo* lower = bTwoSpot ? s.m_arrLowerCells[i] : nullptr;
    if (upper == nullptr || (bTwoSpot && lower == nullptr)) continue;
    measure::MeasureSpot(s, image, cv::Rect(), *upper, &plan);
    if (bTwoSpot) {
      measure::MeasureSpot(s, image, cv::Rect(), *lower, &plan);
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

std::uint64_t Bits(double v) {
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

constexpr double kUnmeasured = -7.0;

void MarkUnmeasured(CProcessState& s) {
  for (auto& p : s.m_arrSpots) {
    p->dX = p->dY = p->dZ = kUnmeasured;
    p->nClipped = -2;
  }
}

std::vector<SOutcome> Outcomes(const CProcessState& s) {
  std::vector<SOutcome> v;
  for (const auto& p : s.m_arrSpots) v.push_back({Bits(p->dX), Bits(p->dY), Bits(p->dZ), p->nClipped});
  return v;
}

struct SRun {
  HRESULT hr;
  int nAsked;
  std::vector<SOutcome> spots;
};

SRun Run(CProcessState& s, bool bTwoSpot, int nCancelFrom, bool bReference) {
  MarkUnmeasured(s);
  CCountingCancel cancel(nCancelFrom);
  s.m_pCancel = &cancel;
  const HRESULT hr = bReference ? ReferenceMeasureLeds(s, bTwoSpot) : measure::MeasureLeds(s, bTwoSpot);
  s.m_pCancel = nullptr;
  return {hr, cancel.m_nAsked, Outcomes(s)};
}

// What the comparison saw, so that it cannot pass on spots that were never
// measured or never lit.
struct SSeen {
  int nMeasured = 0, nLit = 0, nClipped = 0, nColoured = 0;
  int nCellPlans = 0, nAnnulusPlans = 0;  // photos by the plan's kind of aperture
};

// Both loops on s, without and with the colour pass, uncancelled and
// cancelled at a few questions.
void ExpectSameAsReference(CProcessState& s, bool bTwoSpot, const std::string& what, SSeen* pSeen) {
  s.m_optMethod.Select(opt::kAperturePhotometry);
  const bool bCells = measure::PlanApertures(s, s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16).bCells;
  ++(bCells ? pSeen->nCellPlans : pSeen->nAnnulusPlans);
  for (const std::uint32_t dwSteps : {STEP_DEFAULT, STEP_DEFAULT | STEP_COLOUR_PASS}) {
    s.m_dwSteps = dwSteps;
    const SRun whole = Run(s, bTwoSpot, 0, true);
    ASSERT_EQ(whole.hr, S_OK) << what;
    for (const int nCancelFrom : {0, 1, whole.nAsked / 2, whole.nAsked}) {
      const SRun ref = nCancelFrom == 0 ? whole : Run(s, bTwoSpot, nCancelFrom, true);
      const SRun got = Run(s, bTwoSpot, nCancelFrom, false);
      const std::string label = what + ", steps " + std::to_string(dwSteps) + ", cancel from " +
                                std::to_string(nCancelFrom);
      EXPECT_EQ(got.hr, ref.hr) << label;
      EXPECT_EQ(got.nAsked, ref.nAsked) << label;
      ASSERT_EQ(got.spots.size(), ref.spots.size()) << label;
      for (size_t i = 0; i < ref.spots.size(); ++i) EXPECT_TRUE(got.spots[i] == ref.spots[i]) << label << ", spot " << i;
    }
    for (const auto& p : s.m_arrSpots) {
      if (p->dY == kUnmeasured) continue;
      ++pSeen->nMeasured;
      pSeen->nLit += p->dY > 0.0 ? 1 : 0;
      pSeen->nClipped += p->nClipped > 0 ? 1 : 0;
      pSeen->nColoured += p->dX != 0.0 ? 1 : 0;
    }
  }
}

// Worker threads for the parallel loop whatever the machine.
class CThreads {
 public:
  explicit CThreads(int n) : m_saved(cv::getNumThreads()) { cv::setNumThreads(n); }
  ~CThreads() { cv::setNumThreads(m_saved); }

 private:
  int m_saved;
};

// A rendered tile in a state, its cells holding the drawn centres moved by
// up to a third of a pixel as detection would.
void FromRender(const SRenderParams& rp, CProcessState& s) {
  SRenderTruth t;
  std::vector<std::uint16_t> samples;
  std::string err;
  ASSERT_TRUE(RenderPhoto(rp, &t, &samples, &err)) << err;
  s.m_pImage16 = cv::Mat(t.nHeight, t.nWidth, CV_16UC3);
  std::memcpy(s.m_pImage16.data, samples.data(), samples.size() * sizeof(std::uint16_t));
  s.m_pImage8 = cv::Mat(t.nHeight, t.nWidth, CV_8UC3, cv::Scalar(0, 0, 0));
  s.m_nCols = t.nCols;
  s.m_nRows = t.nRows;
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
      (k == 0 ? s.m_arrCells : s.m_arrLowerCells)[i] = AddSpot(s, x, y);
    }
  }
}

TEST(ApertureAhead, RenderedTilesMeasureBitForBitAsOneSpotAtATime) {
  const CThreads threads(4);
  struct {
    const char* what;
    std::int32_t nMode;
    char cColour;
    double dPeak;
    double dRotation, dPerspX;
  } cases[] = {
      {"mode 0, white, tilted", 0, 'W', 30000.0, 1.0, 0.05},
      {"mode 0, red, saturated", 0, 'R', 90000.0, -2.0, 0.0},
      {"mode 1, green", 1, 'G', 30000.0, 0.7, 0.03},
      {"mode 2, white, saturated", 2, 'W', 80000.0, -1.0, 0.02},
  };
  SSeen seen;
  for (const auto& c : cases) {
    SRenderParams rp;
    rp.nCols = 18;
    rp.nRows = 11;
    rp.nMode = c.nMode;
    rp.dPitch = 26.0;
    rp.cColour = c.cColour;
    rp.dPeak = c.dPeak;
    rp.dRotation = c.dRotation;
    rp.dPerspX = c.dPerspX;
    rp.dVignetting = 0.15;
    rp.nDead = 4;
    rp.nSeed = 40 + static_cast<std::uint64_t>(c.nMode);
    CProcessState s;
    FromRender(rp, s);
    ExpectSameAsReference(s, c.nMode != 0, c.what, &seen);
  }
  EXPECT_GT(seen.nLit, 1000);
  EXPECT_GT(seen.nClipped, 100);
  EXPECT_GT(seen.nColoured, 500);
  // The two-spot tiles' spots lie too close for an annulus.
  EXPECT_EQ(seen.nCellPlans, 2);
  EXPECT_EQ(seen.nAnnulusPlans, 2);
}

// A random patch: background, ramps and blobs, some at full scale, with
// spots at random places in random cells, some of them at or over the
// image edge, outside it, not a number, or in two cells at once.
void RandomPatch(cv::RNG& rng, bool b16, bool bTwoSpot, CProcessState& s) {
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
  cv::Mat image(h, w, b16 ? CV_16UC3 : CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double v = base + gx * x + gy * y;
      for (const SBlob& b : blobs) {
        const double dx = x - b.x, dy = y - b.y;
        v += b.peak * std::exp(-(dx * dx + dy * dy) / (2.0 * b.sigma * b.sigma));
      }
      for (int k = 0; k < 3; ++k) {
        const double u = std::clamp(std::floor(v * rng.uniform(0.6, 1.0) + rng.gaussian(0.01 * full)), 0.0, full);
        if (b16) {
          image.at<cv::Vec3w>(y, x)[k] = static_cast<std::uint16_t>(u);
        } else {
          image.at<cv::Vec3b>(y, x)[k] = static_cast<std::uint8_t>(u);
        }
      }
    }
  }
  if (b16) {
    s.m_pImage16 = image;
    s.m_pImage8 = cv::Mat(h, w, CV_8UC3, cv::Scalar(0, 0, 0));
  } else {
    s.m_pImage8 = image;
    s.m_pImage16.release();
  }
  s.m_nCols = rng.uniform(3, 9);
  s.m_nRows = rng.uniform(2, 7);
  s.m_fSpotSize = static_cast<float>(rng.uniform(3.0, 12.0));
  for (float& b : s.m_fBackground) b = static_cast<float>(base);
  const size_t nCells = static_cast<size_t>(s.m_nCols * s.m_nRows);
  s.m_arrCells.assign(nCells, nullptr);
  s.m_arrLowerCells.assign(bTwoSpot ? nCells : 0, nullptr);
  auto place = [&]() -> cv::Point2f {
    const int kind = rng.uniform(0, 20);
    if (kind == 0) return {std::numeric_limits<float>::quiet_NaN(), 10.0f};
    if (kind == 1) return {-40.0f, static_cast<float>(rng.uniform(0.0, h * 1.0))};
    if (kind == 2) return {static_cast<float>(rng.uniform(-2.0, 3.0)), static_cast<float>(rng.uniform(0.0, h * 1.0))};
    if (kind == 3) return {static_cast<float>(w - rng.uniform(-2.0, 3.0)), static_cast<float>(h - rng.uniform(-2.0, 3.0))};
    if (kind < 10 && !blobs.empty()) {
      const SBlob& b = blobs[static_cast<size_t>(rng.uniform(0, static_cast<int>(blobs.size())))];
      return {static_cast<float>(b.x + rng.uniform(-1.0, 1.0)), static_cast<float>(b.y + rng.uniform(-1.0, 1.0))};
    }
    return {static_cast<float>(rng.uniform(0.0, w * 1.0)), static_cast<float>(rng.uniform(0.0, h * 1.0))};
  };
  for (CellArray* cells : {&s.m_arrCells, &s.m_arrLowerCells}) {
    for (SLedPointInfo*& p : *cells) {
      if (rng.uniform(0, 6) == 0) continue;  // empty
      if (rng.uniform(0, 10) == 0 && !s.m_arrSpots.empty()) {
        p = s.m_arrSpots[static_cast<size_t>(rng.uniform(0, static_cast<int>(s.m_arrSpots.size())))].get();
        continue;
      }
      const cv::Point2f c = place();
      p = AddSpot(s, c.x, c.y);
    }
  }
}

TEST(ApertureAhead, RandomPatchesMeasureBitForBitAsOneSpotAtATime) {
  const CThreads threads(3);
  cv::RNG rng(2024);
  SSeen seen;
  for (int n = 0; n < 40; ++n) {
    const bool b16 = n % 3 != 0, bTwoSpot = n % 2 == 1;
    CProcessState s;
    RandomPatch(rng, b16, bTwoSpot, s);
    ExpectSameAsReference(s, bTwoSpot, "patch " + std::to_string(n), &seen);
  }
  EXPECT_GT(seen.nLit, 500);
  EXPECT_GT(seen.nClipped, 50);
  EXPECT_GT(seen.nColoured, 200);
  EXPECT_GT(seen.nCellPlans, 5);
  EXPECT_GT(seen.nAnnulusPlans, 5);
}

}  // namespace
