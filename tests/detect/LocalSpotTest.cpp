// The search for a missed LED at its lattice point: on rendered tiles every
// lit LED is found where it is and every dead cell stays dark; on small
// drawn patches the edge cases; the records are the ones detection makes of
// the same blob and measure as detected spots do.
#include "detect/LocalSpot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detect/Detect.h"
#include "measure/Measure.h"
#include "processor/ImageProcessor.h"
#include "tools/Render.h"

namespace {

using detect::FindSpotNear;
using detect::SLocalQuery;

// ---------------------------------------------------------------------------
// Rendered tiles, in the processor's working images.

struct SPhoto {
  SRenderTruth truth;
  std::vector<std::uint8_t> rows48;  // as CreateImageProcess reads them
  std::vector<std::uint8_t> rows24;  // the high bytes, blue-green-red
};

SPhoto RenderTile(const SRenderParams& p) {
  SPhoto ph;
  std::vector<std::uint16_t> samples;
  std::string err;
  EXPECT_TRUE(RenderPhoto(p, &ph.truth, &samples, &err)) << err;
  const int w = ph.truth.nWidth, h = ph.truth.nHeight;
  ph.rows48.assign(Stride48(w) * h, 0);
  ph.rows24.assign(Stride24(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const std::uint16_t* src = samples.data() + static_cast<size_t>(y) * w * 3;
    std::memcpy(ph.rows48.data() + Stride48(w) * y, src, static_cast<size_t>(w) * 6);
    std::uint8_t* dst = ph.rows24.data() + Stride24(w) * y;
    for (int x = 0; x < 3 * w; ++x) {
      dst[x] = static_cast<std::uint8_t>(src[x + 2 - 2 * (x % 3)] >> 8);
    }
  }
  return ph;
}

struct SOptions {
  std::int32_t nColor = 0;
  std::int32_t nBoundary = 0;
  std::int32_t nMethod = 10;
  std::int32_t nChannel = 0;
  bool b8Bit = false;  // the 8-bit buffer only, no 16-bit image
};

// A processor on the photo after detection, as the search finds it.
class CProcessor {
 public:
  CProcessor(const SPhoto& ph, const SOptions& o) {
    std::uint8_t options[48] = {};
    const std::int32_t idx[3] = {o.nBoundary, o.nMethod, o.nChannel};
    for (int i = 0; i < 3; ++i) std::memcpy(options + 16 * i + 4, &idx[i], 4);
    const SRenderTruth& t = ph.truth;
    m_hr = CreateImageProcess(&m_p, o.b8Bit ? ph.rows24.data() : nullptr,
                              o.b8Bit ? nullptr : ph.rows48.data(), t.nWidth, t.nHeight, o.nColor,
                              t.nMode, t.nCols, t.nRows, 0, nullptr, 0, options, nullptr);
    if (SUCCEEDED(m_hr)) m_hr = m_p->Detect();
  }
  ~CProcessor() {
    if (m_p != nullptr) m_p->Release();
  }
  HRESULT Result() const { return m_hr; }
  CProcessState& State() { return *dynamic_cast<CImageProcessBase*>(m_p); }
  // The median dRadius of the detected spots, as the processor hands it on.
  double TypicalRadius() {
    std::vector<double> r;
    for (const auto& p : State().m_arrSpots) r.push_back(p->dRadius);
    std::nth_element(r.begin(), r.begin() + r.size() / 2, r.end());
    return r.empty() ? 0.0 : r[r.size() / 2];
  }

 private:
  IImageProcess* m_p = nullptr;
  HRESULT m_hr = E_FAIL;
};

// Every spot of the tile, lit or not, and its distance to the nearest other.
struct STruthSpot {
  const SRenderSpot* pSpot;
  size_t nCell;
  double dSpacing;
};

std::vector<STruthSpot> TruthSpots(const SRenderTruth& t) {
  std::vector<STruthSpot> v;
  for (size_t k = 0; k < t.cells.size(); ++k) {
    for (const SRenderSpot& s : t.cells[k].spots) v.push_back({&s, k, HUGE_VAL});
  }
  for (STruthSpot& a : v) {
    for (const STruthSpot& b : v) {
      const double d = std::hypot(a.pSpot->x - b.pSpot->x, a.pSpot->y - b.pSpot->y);
      if (&a != &b) a.dSpacing = std::min(a.dSpacing, d);
    }
  }
  return v;
}

// Detection's record within near of a true spot; null when there is none.
SLedPointInfo* NearestSpot(const CProcessState& s, const SRenderSpot& t, double near) {
  SLedPointInfo* p = nullptr;
  for (const auto& q : s.m_arrSpots) {
    const double d = std::hypot(q->ptCenter.x - t.x, q->ptCenter.y - t.y);
    if (d < near) {
      near = d;
      p = q.get();
    }
  }
  return p;
}

SLocalQuery QueryAt(const STruthSpot& t, double dSpotRadius) {
  return {cv::Point2f(static_cast<float>(t.pSpot->x), static_cast<float>(t.pSpot->y)), t.dSpacing,
          dSpotRadius};
}

// A found record holds what detection's records hold, and no measurement.
void ExpectDetectionKind(const SLedPointInfo& r, bool bPolygon, const cv::Size& image) {
  EXPECT_EQ(r.ptPos, r.ptCenter);
  EXPECT_EQ(r.pBoundary != nullptr, bPolygon);
  if (bPolygon) {
    EXPECT_EQ(r.ptBoxCenter, r.ptCenter);
  }
  EXPECT_EQ(r.flag, 0);
  EXPECT_EQ(r.nClipped, -1);
  EXPECT_EQ(r.dY, 0.0);
  const double hw = r.rcBox.width * 0.5, hh = r.rcBox.height * 0.5;
  EXPECT_NEAR(r.dRadius, std::sqrt(hw * hw + hh * hh), 1e-6);
  // The box of the polygon types is the blob's, inside the image's outer ring.
  if (bPolygon) {
    EXPECT_TRUE((r.rcBox & cv::Rect(1, 1, image.width - 2, image.height - 2)) == r.rcBox);
  }
}

// LEDs at this share of the nominal brightness and above must be found;
// below it they fade into the noise.
constexpr double kFaintest = 0.1;
constexpr double kBright = 0.5;

struct STileCase {
  const char* name;
  std::function<void(SRenderParams&)> setup;
  SOptions options;
  double dBrightTol;  // pixels, LEDs of kBright and above
  double dFaintTol;   // pixels, the others from kFaintest
};

void CheckTile(const STileCase& c) {
  SCOPED_TRACE(c.name);
  SRenderParams p;
  p.nCols = 16;
  p.nRows = 10;
  p.nDead = 12;
  p.nStrays = 3;
  p.dSpread = 0.5;
  p.dRotation = 3.0;
  p.dPerspX = 0.05;
  if (getenv("SEED")) p.nSeed = atoi(getenv("SEED"));
  c.setup(p);
  const SPhoto ph = RenderTile(p);
  CProcessor proc(ph, c.options);
  ASSERT_EQ(proc.Result(), S_OK);
  const double rho = proc.TypicalRadius();
  const cv::Size size(ph.truth.nWidth, ph.truth.nHeight);
  int nFound = 0, nMissedByDetection = 0, nDead = 0;
  for (const STruthSpot& t : TruthSpots(ph.truth)) {
    const bool bLit = ph.truth.cells[t.nCell].bLit;
    const double b = t.pSpot->dBrightness;
    if (bLit && b < kFaintest) continue;
    SLedPointInfo rec;
    const HRESULT hr = FindSpotNear(proc.State(), QueryAt(t, rho), &rec);
    if (!bLit) {
      EXPECT_EQ(hr, S_FALSE) << "dead cell at " << t.pSpot->x << ", " << t.pSpot->y;
      ++nDead;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << "LED of brightness " << b << " at " << t.pSpot->x << ", " << t.pSpot->y;
    ++nFound;
    const double d = std::hypot(rec.ptCenter.x - t.pSpot->x, rec.ptCenter.y - t.pSpot->y);
    EXPECT_LE(d, b >= kBright ? c.dBrightTol : c.dFaintTol) << "brightness " << b;
    ExpectDetectionKind(rec, c.options.nBoundary != 0, size);
    nMissedByDetection += NearestSpot(proc.State(), *t.pSpot, 2.0) == nullptr;
  }
  EXPECT_GT(nDead, 0);
  // The tiles hold LEDs that detection misses, or the case shows nothing.
  EXPECT_GT(nMissedByDetection, 0) << nFound << " found";
}

TEST(LocalSpotRendered, EveryLitLedIsFoundAtItsPlaceAndDeadCellsStayDark) {
  // A lognormal spread of 50 % puts LEDs below a tenth and above three
  // times the median; at pitch 10 the brightest saturate.
  auto lognormal = [](SRenderParams& p) { p.eSpreadKind = ESpreadKind::Lognormal; };
  auto pitch10 = [](SRenderParams& p) {
    p.eSpreadKind = ESpreadKind::Lognormal;
    p.dPitch = 10.0;
  };
  auto hot = [](SRenderParams& p) {
    p.nHot = 12;
    p.bHotBesideDead = true;
    p.dHaloShare = 0.3;
  };
  auto ramp = [](SRenderParams& p) {
    p.dRampX = 3.0;
    p.dRampY = 2.0;
  };
  const std::vector<STileCase> cases = {
      {"red, circle boundary", [](SRenderParams&) {}, {0, 0}, 0.3, 0.5},
      // The polygon types' centre is the outline's centroid, as detection's.
      {"red, outer contour", [](SRenderParams&) {}, {0, 1}, 0.35, 0.45},
      {"red, convex hull", [](SRenderParams&) {}, {0, 2}, 0.45, 0.6},
      {"lognormal spread", lognormal, {0, 0}, 0.3, 0.5},
      {"pitch 10, lognormal spread", pitch10, {0, 0}, 0.3, 0.5},
      // Blobs of a few pixels give coarse outlines, detection's as much.
      {"pitch 10, lognormal spread, outer contour", pitch10, {0, 1}, 0.6, 0.7},
      {"green as MG from the 8-bit image alone",
       [](SRenderParams& p) {
         p.cColour = 'G';
         p.strCode = "MG";
       },
       {14, 0, 10, 0, true}, 0.3, 0.5},
      {"blue", [](SRenderParams& p) { p.cColour = 'B'; }, {2, 0}, 0.3, 0.5},
      {"white, multi-colour grey",
       [](SRenderParams& p) { p.cColour = 'W'; },
       {0, 0, 10, 1}, 0.3, 0.5},
      {"mode 1", [](SRenderParams& p) { p.nMode = 1; }, {0, 0}, 0.3, 0.5},
      {"mode 2, flat cores, outer contour",
       [](SRenderParams& p) {
         p.nMode = 2;
         p.dCore = 2.0;
       },
       {0, 1}, 0.35, 0.45},
      {"a dim photo", [](SRenderParams& p) { p.dPeak = 1200.0; }, {0, 0}, 0.3, 0.5},
      {"half the light in halos", [](SRenderParams& p) { p.dHaloShare = 0.5; }, {0, 0}, 0.3, 0.5},
      {"hot LEDs beside the dead cells, halos", hot, {0, 0}, 0.3, 0.5},
      {"a Bayer mosaic", [](SRenderParams& p) { p.bBayer = true; }, {0, 0}, 0.3, 0.5},
      {"a Bayer mosaic, white, multi-colour grey",
       [](SRenderParams& p) {
         p.bBayer = true;
         p.cColour = 'W';
       },
       {0, 0, 10, 1}, 0.3, 0.5},
      {"a background ramp", ramp, {0, 0}, 0.3, 0.5},
      {"all of them at once",
       [&](SRenderParams& p) {
         lognormal(p);
         hot(p);
         ramp(p);
         p.bBayer = true;
       },
       {0, 0}, 0.3, 0.5},
  };
  for (const STileCase& c : cases) CheckTile(c);
}

// ---------------------------------------------------------------------------
// Drawn patches: the red plane of a 16-bit photo, the 8-bit image its high
// bytes as initialisation makes it.

constexpr double kSigma = 2.4;  // point spread of the drawn spots
constexpr double kSpacing = 24.0;
constexpr double kSpotRadius = 5.0;  // dRadius of a 7 x 7 box, as detection gives such spots
constexpr double kBackground = 300.0;
constexpr double kNoise = 18.0;

// The working images of a 16-bit photo, red first, as initialisation makes
// them: the 8-bit image holds each sample's high byte, blue first.
void SetImages(CProcessState& s, const cv::Mat& rgb16, bool b8Bit) {
  cv::Mat hi(rgb16.size(), CV_8UC3);
  for (int y = 0; y < rgb16.rows; ++y) {
    for (int x = 0; x < rgb16.cols; ++x) {
      const cv::Vec3w v = rgb16.at<cv::Vec3w>(y, x);
      hi.at<cv::Vec3b>(y, x) = cv::Vec3b(v[2] >> 8, v[1] >> 8, v[0] >> 8);
    }
  }
  s.m_pImage8 = hi;
  if (!b8Bit) s.m_pImage16 = rgb16;
}

// A photo whose red plane is red (rounded and clamped to 16 bits).
CProcessState PatchState(const cv::Mat& red, bool b8Bit = false) {
  cv::Mat r16, rgb;
  red.convertTo(r16, CV_16U);
  const cv::Mat zero = cv::Mat::zeros(red.size(), CV_16U);
  cv::merge(std::vector<cv::Mat>{r16, zero, zero}, rgb);
  CProcessState s;
  s.m_nColor = 0;
  SetImages(s, rgb, b8Bit);
  return s;
}

cv::Mat Flat(int w, int h, double level = kBackground) {
  return cv::Mat(h, w, CV_32F, cv::Scalar(level));
}

void AddNoise(cv::Mat& m, std::uint64_t seed, double sigma = kNoise) {
  cv::Mat n(m.size(), CV_32F);
  cv::RNG rng(seed);
  rng.fill(n, cv::RNG::NORMAL, 0.0, sigma);
  m += n;
}

// A Gaussian spot of the given peak; with a halo, that share of its flux
// spreads with four times the sigma.
void AddSpot(cv::Mat& m, double cx, double cy, double peak, double halo = 0.0,
             double sigma = kSigma) {
  const double sh = 4.0 * sigma;
  const double wide = halo * peak * sigma * sigma / (sh * sh);  // the halo's peak
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) {
      const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      const double core = (1.0 - halo) * peak * std::exp(-r2 / (2 * sigma * sigma));
      m.at<float>(y, x) += static_cast<float>(core + wide * std::exp(-r2 / (2 * sh * sh)));
    }
  }
}

HRESULT Find(const CProcessState& s, cv::Point2f at, SLedPointInfo* pSpot,
             double spacing = kSpacing) {
  return FindSpotNear(s, SLocalQuery{at, spacing, kSpotRadius}, pSpot);
}

struct SPatchCase {
  const char* name;
  std::function<void(cv::Mat&)> draw;  // on a flat 72 x 72 patch, noise added after
  cv::Point2f query;
  bool bFound;    // in the 16-bit image
  bool bFound8;   // in the 8-bit image alone
  cv::Point2f centre;  // where the spot lies, when found
  double dTol;
};

TEST(LocalSpotPatches, EdgeCasesAreFoundOrStayDarkAsTheLightSays) {
  const cv::Point2f mid(36.0f, 36.0f);
  auto neighbours = [](cv::Mat& m, double peak, double halo) {
    for (int j = -1; j <= 1; ++j) {
      for (int i = -1; i <= 1; ++i) {
        if (i != 0 || j != 0) AddSpot(m, 36 + 24 * i, 36 + 24 * j, peak, halo);
      }
    }
  };
  auto ramp = [](cv::Mat& m) {
    for (int x = 0; x < m.cols; ++x) m.col(x) += 60.0 * x;
  };
  const std::vector<SPatchCase> cases = {
      {"a spot in the open", [](cv::Mat& m) { AddSpot(m, 36.3, 35.6, 5000); },  //
       mid, true, true, {36.3f, 35.6f}, 0.1},
      {"a spot off its lattice point", [](cv::Mat& m) { AddSpot(m, 40.2, 33.1, 5000); },  //
       mid, true, true, {40.2f, 33.1f}, 0.1},
      // Below the 8-bit image's first step.
      {"a dim spot", [](cv::Mat& m) { AddSpot(m, 36.3, 35.6, 120); },  //
       mid, true, false, {36.3f, 35.6f}, 0.5},
      {"a spot too dim to tell", [](cv::Mat& m) { AddSpot(m, 36.3, 35.6, 12); },  //
       mid, false, false, {}, 0},
      {"a saturated spot", [](cv::Mat& m) { AddSpot(m, 36.5, 35.5, 400000); },  //
       mid, true, true, {36.5f, 35.5f}, 0.1},
      // Its light reaches past the cell, which the blob and centroid keep to.
      {"a wide saturated spot that lights its own ring",
       [](cv::Mat& m) { AddSpot(m, 36.3, 35.6, 1e6, 0.0, 3.5); },  //
       mid, true, true, {36.3f, 35.6f}, 0.3},
      {"a spot three pixels inside the image", [](cv::Mat& m) { AddSpot(m, 3.4, 30.3, 5000); },
       {3.0f, 30.0f}, true, true, {3.4f, 30.3f}, 0.25},
      {"light that peaks beyond the image", [](cv::Mat& m) { AddSpot(m, -2.0, 30.0, 20000); },
       {1.0f, 30.0f}, false, false, {}, 0},
      {"a neighbour just beyond the search disc",
       [](cv::Mat& m) { AddSpot(m, 36 + 9.6, 36, 60000); },  //
       mid, false, false, {}, 0},
      {"a neighbour's flank", [](cv::Mat& m) { AddSpot(m, 36 + 14.4, 36.5, 60000); },  //
       mid, false, false, {}, 0},
      // Its peak lies in the disc but on its rim, and its centre within it.
      {"a small stray on the search disc's rim",
       [](cv::Mat& m) { AddSpot(m, 36 + 7.9, 36.2, 20000, 0.0, 1.0); },  //
       mid, false, false, {}, 0},
      {"a hot pixel", [](cv::Mat& m) { m.at<float>(35, 37) += 8000; },  //
       mid, false, false, {}, 0},
      {"a steep ramp", ramp, mid, false, false, {}, 0},
      {"a spot on a steep ramp",
       [&](cv::Mat& m) {
         ramp(m);
         AddSpot(m, 36.3, 35.6, 3000);
       },
       mid, true, true, {36.3f, 35.6f}, 0.15},
      {"halo from eight neighbours", [&](cv::Mat& m) { neighbours(m, 30000, 0.5); },  //
       mid, false, false, {}, 0},
      {"a hot neighbour with a halo",
       [&](cv::Mat& m) {
         neighbours(m, 30000, 0.5);
         AddSpot(m, 60, 36, 8 * 30000, 0.5);
       },
       mid, false, false, {}, 0},
      {"a faint LED beside a hot neighbour, a fifth of the light in halos",
       [&](cv::Mat& m) {
         neighbours(m, 30000, 0.2);
         AddSpot(m, 60, 36, 8 * 30000, 0.2);
         AddSpot(m, 36.3, 35.6, 0.15 * 30000, 0.2);
       },
       mid, true, true, {36.3f, 35.6f}, 0.4},
  };
  for (const SPatchCase& c : cases) {
    for (bool b8Bit : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (b8Bit ? ", 8-bit" : ", 16-bit"));
      cv::Mat red = Flat(72, 72);
      c.draw(red);
      AddNoise(red, 7);
      const CProcessState s = PatchState(red, b8Bit);
      SLedPointInfo rec;
      const bool bFound = b8Bit ? c.bFound8 : c.bFound;
      ASSERT_EQ(Find(s, c.query, &rec), bFound ? S_OK : S_FALSE);
      if (bFound) {
        EXPECT_NEAR(rec.ptCenter.x, c.centre.x, c.dTol);
        EXPECT_NEAR(rec.ptCenter.y, c.centre.y, c.dTol);
      }
    }
  }
}

// Queries on a lattice over a photo without LEDs.
int CountFound(const cv::Mat& red, bool b8Bit = false) {
  const CProcessState s = PatchState(red, b8Bit);
  int n = 0;
  for (double y = 24.37; y < red.rows - 24; y += kSpacing) {
    for (double x = 24.61; x < red.cols - 24; x += kSpacing) {
      SLedPointInfo rec;
      n += Find(s, cv::Point2f(static_cast<float>(x), static_cast<float>(y)), &rec) == S_OK;
    }
  }
  return n;
}

// A colour camera's red plane: noise drawn on the red sites of an RGGB
// mosaic only, the other pixels interpolated bilinearly from them, so that
// neighbours share their noise.
cv::Mat BayerRed(int w, int h, std::uint64_t seed) {
  cv::Mat mosaic = Flat(w + 2, h + 2);
  AddNoise(mosaic, seed, kNoise);
  cv::Mat red(h, w, CV_32F);
  auto at = [&](int x, int y) { return mosaic.at<float>(y + 1, x + 1); };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool ox = x % 2 != 0, oy = y % 2 != 0;
      float v = at(x, y);
      if (ox && !oy) v = 0.5f * (at(x - 1, y) + at(x + 1, y));
      if (!ox && oy) v = 0.5f * (at(x, y - 1) + at(x, y + 1));
      if (ox && oy) {
        v = 0.25f * (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1));
      }
      red.at<float>(y, x) = v;
    }
  }
  return red;
}

TEST(LocalSpotPatches, NoiseAloneStaysDark) {
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    cv::Mat white = Flat(600, 600);
    AddNoise(white, seed);
    EXPECT_EQ(CountFound(white), 0) << "white noise, seed " << seed;
    EXPECT_EQ(CountFound(BayerRed(600, 600, seed)), 0) << "demosaiced noise, seed " << seed;
    // A background on a step of the 8-bit image: the noise is the step's
    // dither, well below a step.
    cv::Mat stepping = Flat(600, 600, 512.0);
    AddNoise(stepping, seed);
    EXPECT_EQ(CountFound(stepping, true), 0) << "dithered 8-bit steps, seed " << seed;
  }
}

// A record the search hands out whole or not at all.
SLedPointInfo Sentinel() {
  SLedPointInfo r;
  r.rcBox = cv::Rect(1, 2, 3, 4);
  r.dRadius = 7.0;
  r.dY = 9.0;
  return r;
}

TEST(LocalSpotPatches, QueriesItCannotAnswerAreRefusedOrDark) {
  cv::Mat red = Flat(72, 72);
  AddSpot(red, 36.3, 35.6, 5000);
  const CProcessState s = PatchState(red);
  CProcessState none;
  CProcessState grey = PatchState(red);
  grey.m_pImage16 = cv::Mat(72, 72, CV_16UC1, cv::Scalar(300));
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  struct SCase {
    const char* name;
    const CProcessState* pState;
    SLocalQuery q;
    HRESULT hr;
  };
  const cv::Point2f mid(36.0f, 36.0f);
  const cv::Point2f nowhere(static_cast<float>(nan), 36.0f);
  const cv::Point2f endless(36.0f, static_cast<float>(inf));
  const std::vector<SCase> cases = {
      {"no place", &s, {nowhere, kSpacing, kSpotRadius}, E_INVALIDARG},
      {"an endless place", &s, {endless, kSpacing, kSpotRadius}, E_INVALIDARG},
      {"a spacing too small to search", &s, {mid, 3.9, kSpotRadius}, E_INVALIDARG},
      {"no spacing", &s, {mid, nan, kSpotRadius}, E_INVALIDARG},
      {"an endless spacing", &s, {mid, inf, kSpotRadius}, E_INVALIDARG},
      {"no spot radius", &s, {mid, kSpacing, 0.0}, E_INVALIDARG},
      {"a negative spot radius", &s, {mid, kSpacing, -5.0}, E_INVALIDARG},
      {"no working image", &none, {mid, kSpacing, kSpotRadius}, E_FAIL},
      {"a 16-bit image of one channel", &grey, {mid, kSpacing, kSpotRadius}, E_FAIL},
      {"a place far beyond the image", &s, {{1e30f, 36.0f}, kSpacing, kSpotRadius}, S_FALSE},
      {"a place far before the image", &s, {{-1e9f, -1e9f}, kSpacing, kSpotRadius}, S_FALSE},
      {"a spacing wider than the image", &s, {mid, 1e12, kSpotRadius}, S_FALSE},
  };
  for (const SCase& c : cases) {
    SLedPointInfo rec = Sentinel();
    EXPECT_EQ(FindSpotNear(*c.pState, c.q, &rec), c.hr) << c.name;
    EXPECT_EQ(rec.rcBox, Sentinel().rcBox) << c.name;
    EXPECT_EQ(rec.dY, Sentinel().dY) << c.name;
  }
  EXPECT_EQ(FindSpotNear(s, SLocalQuery{mid, kSpacing, kSpotRadius}, nullptr), E_INVALIDARG);
  // Images too small to hold a ring of background.
  for (int side = 1; side <= 5; ++side) {
    cv::Mat tiny = Flat(side, side);
    tiny.at<float>(side / 2, side / 2) = 60000;
    SLedPointInfo rec = Sentinel();
    const cv::Point2f at(side / 2.0f, side / 2.0f);
    EXPECT_EQ(Find(PatchState(tiny), at, &rec, 4.0), S_FALSE) << side;
    EXPECT_EQ(rec.rcBox, Sentinel().rcBox) << side;
  }
}

// The search reads the plane detection binarises for the colour code: a spot
// in one plane is there for the codes whose channel image shows it.
TEST(LocalSpotPatches, ReadsThePlaneDetectionBinarises) {
  for (bool b8Bit : {false, true}) {
    for (int lit = 0; lit < 3; ++lit) {  // red, green, blue
      cv::Mat planes[3] = {Flat(72, 72), Flat(72, 72), Flat(72, 72)};
      AddSpot(planes[lit], 36.3, 35.6, 60000);
      cv::Mat rgb16, rgb;
      cv::merge(std::vector<cv::Mat>(planes, planes + 3), rgb);
      rgb.convertTo(rgb16, CV_16U);
      for (std::int32_t nColor = -1; nColor <= 15; ++nColor) {
        SCOPED_TRACE("colour " + std::to_string(nColor) + ", plane " + std::to_string(lit) +
                     (b8Bit ? ", 8-bit" : ", 16-bit"));
        CProcessState s;
        s.m_nColor = nColor;
        cv::Mat hi;
        rgb16.convertTo(hi, CV_8U, 1.0 / 256.0, -0.5 + 1.0 / 512.0);
        cv::cvtColor(hi, s.m_pImage8, cv::COLOR_RGB2BGR);
        if (!b8Bit) s.m_pImage16 = rgb16;
        ASSERT_EQ(detect::Binarize(s), S_OK);
        double lo = 0.0, hi8 = 0.0;
        cv::minMaxLoc(s.m_pChannel, &lo, &hi8);
        // Without noise the unlit planes are flat.
        const bool bShown = hi8 > lo;
        SLedPointInfo rec;
        EXPECT_EQ(Find(s, cv::Point2f(36.0f, 36.0f), &rec), bShown ? S_OK : S_FALSE);
      }
    }
  }
}

// The detection steps in the order the processor runs them.
HRESULT DetectSteps(CProcessState& s) {
  HRESULT hr = detect::Binarize(s);
  if (SUCCEEDED(hr)) hr = detect::ExtractSpots(s);
  if (FAILED(hr)) return hr;
  detect::FilterByShape(s);
  do {
    hr = detect::FilterBySize(s);
  } while (hr > 0);
  return hr;
}

// Flat-topped blobs on a black photo: every threshold between black and the
// top gives the same blob, so the search's record of it must be detection's,
// field by field.
TEST(LocalSpotPatches, ARecordIsTheOneDetectionMakesOfTheSameBlob) {
  const std::vector<std::vector<std::string>> shapes = {
      {".###.", "#####", "#####", "#####", ".###."},
      {"..#..", ".###.", "#####", ".###.", "..#.."},
      {"####.", "#####", "##...", "#####", ".####"},  // notched: the hull differs
      {".##..", "####.", "#####", ".####", "..##."},
      {"###..", "####.", ".####", "..###", "...##"},
  };
  cv::Mat red = Flat(20 * static_cast<int>(shapes.size()) + 20, 40, 0.0);
  for (size_t k = 0; k < shapes.size(); ++k) {
    for (int j = 0; j < 5; ++j) {
      for (int i = 0; i < 5; ++i) {
        if (shapes[k][j][i] == '#') red.at<float>(18 + j, 18 + 20 * static_cast<int>(k) + i) = 2e4f;
      }
    }
  }
  const std::string labels[3] = {opt::kCircleBoundary, opt::kOuterContour, opt::kConvexHull};
  for (bool b8Bit : {false, true}) {
    for (const std::string& label : labels) {
      SCOPED_TRACE(label + (b8Bit ? ", 8-bit" : ", 16-bit"));
      CProcessState det = PatchState(red, b8Bit), s = PatchState(red, b8Bit);
      det.m_optBoundary.Select(label);
      s.m_optBoundary.Select(label);
      ASSERT_EQ(DetectSteps(det), S_OK);
      ASSERT_EQ(det.m_arrSpots.size(), shapes.size());
      for (size_t k = 0; k < shapes.size(); ++k) {
        // The lattice point lies near the blob's middle, not on it.
        const cv::Point2f at(20.0f + 20.0f * k + 0.3f, 19.8f);
        auto it = std::find_if(det.m_arrSpots.begin(), det.m_arrSpots.end(),
                               [&](const auto& p) { return cv::norm(p->ptCenter - at) < 5.0; });
        ASSERT_NE(it, det.m_arrSpots.end()) << k;
        const SLedPointInfo& d = **it;
        SLedPointInfo r;
        ASSERT_EQ(FindSpotNear(s, SLocalQuery{at, 20.0, d.dRadius}, &r), S_OK) << k;
        EXPECT_EQ(r.rcBox, d.rcBox) << k;
        EXPECT_EQ(r.dRadius, d.dRadius) << k;
        EXPECT_EQ(r.ptBoxCenter, d.ptBoxCenter) << k;
        // The circle type sums its weights in single precision: other
        // weights, other roundings.
        EXPECT_NEAR(r.ptCenter.x, d.ptCenter.x, 1e-4) << k;
        EXPECT_NEAR(r.ptCenter.y, d.ptCenter.y, 1e-4) << k;
        EXPECT_EQ(r.ptPos, r.ptCenter) << k;
        ASSERT_EQ(r.pBoundary != nullptr, d.pBoundary != nullptr) << k;
        if (d.pBoundary) {
          EXPECT_EQ(*r.pBoundary, *d.pBoundary) << k;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Measurement: a found record and detection's record of the same LED,
// measured by the same extraction code.

struct SAgreement {
  std::vector<double> rel;  // |found - detected| / detected, per cell
  double dSignedMedian = 0.0;
  // Robust relative spread of the measurements over the drawn flux.
  double dSpreadDetected = 0.0, dSpreadFound = 0.0;
};

// 1.4826 times the median absolute deviation, over the median.
double RobustSpread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const double m = v[v.size() / 2];
  for (double& x : v) x = std::fabs(x - m);
  std::sort(v.begin(), v.end());
  return 1.4826 * v[v.size() / 2] / m;
}

SAgreement MeasureBoth(const SPhoto& ph, const SOptions& o) {
  CProcessor a(ph, o), b(ph, o);
  EXPECT_EQ(a.Result(), S_OK);
  EXPECT_EQ(b.Result(), S_OK);
  CProcessState& sa = a.State();
  CProcessState& sb = b.State();
  const double rho = a.TypicalRadius();
  const bool bTwo = ph.truth.nMode != 0;
  for (const STruthSpot& t : TruthSpots(ph.truth)) {
    if (!ph.truth.cells[t.nCell].bLit) continue;
    SLedPointInfo* pDetected = NearestSpot(sa, *t.pSpot, ph.truth.dPitch / 4);
    auto found = std::make_unique<SLedPointInfo>();
    if (pDetected == nullptr || FindSpotNear(sb, QueryAt(t, rho), found.get()) != S_OK) continue;
    // The first spot of a cell into the cells, the second into the lower cells.
    const bool bFirst = t.pSpot == &ph.truth.cells[t.nCell].spots[0];
    (bFirst ? sa.m_arrCells : sa.m_arrLowerCells)[t.nCell] = pDetected;
    (bFirst ? sb.m_arrCells : sb.m_arrLowerCells)[t.nCell] = found.get();
    sb.m_arrSpots.push_back(std::move(found));
  }
  EXPECT_EQ(measure::MeasureLeds(sa, bTwo), S_OK);
  EXPECT_EQ(measure::MeasureLeds(sb, bTwo), S_OK);
  SAgreement g;
  std::vector<double> signedRel, na, nb;
  for (size_t k = 0; k < ph.truth.cells.size(); ++k) {
    const std::int32_t c = static_cast<std::int32_t>(k) % ph.truth.nCols;
    const std::int32_t r = static_cast<std::int32_t>(k) / ph.truth.nCols;
    const SLedPointInfo* pa = sa.LedAt(c, r);
    const SLedPointInfo* pb = sb.LedAt(c, r);
    if (pa == nullptr || pb == nullptr) continue;
    signedRel.push_back((pb->dY - pa->dY) / std::fabs(pa->dY));
    g.rel.push_back(std::fabs(signedRel.back()));
    na.push_back(pa->dY / ph.truth.cells[k].flux[0]);
    nb.push_back(pb->dY / ph.truth.cells[k].flux[0]);
  }
  g.dSpreadDetected = RobustSpread(na);
  g.dSpreadFound = RobustSpread(nb);
  std::sort(g.rel.begin(), g.rel.end());
  std::sort(signedRel.begin(), signedRel.end());
  if (!signedRel.empty()) g.dSignedMedian = signedRel[signedRel.size() / 2];
  return g;
}

TEST(LocalSpotMeasured, EveryMethodMeasuresAFoundRecordAsTheDetectedOne) {
  const std::string methods[12] = {
      opt::kThresholdAverage, opt::kGaussian2DWeighted, opt::kMeanSquareWeighted,
      opt::kKNeighbourOutlierRejection, opt::kFuzzyExtremum, opt::kModeling,
      opt::kParabolaModeling, opt::kHyperbolaModel, opt::kExpHyperbolaModel,
      opt::kPeakClipping, opt::kYuvLuminance, opt::kAperturePhotometry};
  for (std::int32_t nMode : {0, 1}) {
    SRenderParams p;
    p.nCols = 16;
    p.nRows = 10;
    p.nMode = nMode;
    p.nDead = 5;
    p.nSeed = 7;
    p.dRotation = 3.0;
    p.dPerspX = 0.05;
    const SPhoto ph = RenderTile(p);
    for (std::int32_t nBoundary = 0; nBoundary < 3; ++nBoundary) {
      for (std::int32_t nMethod = 0; nMethod < 12; ++nMethod) {
        SCOPED_TRACE("mode " + std::to_string(nMode) + ", boundary " + std::to_string(nBoundary) +
                     ", " + methods[nMethod]);
        const SAgreement g = MeasureBoth(ph, SOptions{0, nBoundary, nMethod});
        ASSERT_GT(g.rel.size(), 140u);
        if (nBoundary == 0 && methods[nMethod] != opt::kPeakClipping) {
          // The circle type measures around the centre: the same pixels.
          EXPECT_LE(g.rel.back(), 0.01);
        } else {
          // Peak clipping takes 2 dRadius values and the polygon types the
          // outline's pixels: a blob a pixel ring larger or smaller than
          // detection's makes a difference, either way as often, and the
          // found records measure the LEDs about as evenly.
          EXPECT_LE(std::fabs(g.dSignedMedian), 0.02);
          EXPECT_LE(g.dSpreadFound, 1.3 * g.dSpreadDetected + 0.005);
          EXPECT_LE(g.rel.back(), 0.45);
        }
      }
    }
  }
}

}  // namespace
