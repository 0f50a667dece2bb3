// The walk methods' cells measured ahead on the worker threads against the
// one-spot-at-a-time loop kept as the reference: for every method, both
// kinds of boundary, colour code and depth, with and without the colour
// pass, every spot ends with the same bits of X, Y, Z and the same clipped
// count, the blur leaves the same pixels, the cancel hook is asked as
// often, and a cancel leaves the same spots measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measure/CellLoopFixture.h"
#include "support/WorkerThreads.h"

namespace {

using measuretest::ExpectSameRun;
using measuretest::kUnmeasured;

// What the comparisons saw, so that they cannot pass on spots that were
// never measured or never lit.
struct SSeen {
  int nLit = 0, nColoured = 0, nOutlined = 0;
};

const std::string kNoMethod = "none of the methods";

// Every walk method (and a label matching none) on the state's cells, with
// and without the colour pass, by the circle and by the outlines; with the
// circle also cancelled at the first and the seventh question.
void ExpectSameAsReference(CProcessState& s, const cv::Mat& photo, bool bTwoSpot,
                           const std::string& what, SSeen* pSeen) {
  std::vector<std::string> methods = measuretest::AllMethods();
  methods.push_back(kNoMethod);
  for (const std::string* boundary : {&opt::kCircleBoundary, &opt::kOuterContour}) {
    s.m_optBoundary.Select(*boundary);
    for (const std::string& method : methods) {
      s.m_optMethod.Select(method);
      for (const std::uint32_t dwSteps : {STEP_DEFAULT, STEP_DEFAULT | STEP_COLOUR_PASS}) {
        s.m_dwSteps = dwSteps;
        const std::string label =
            what + ", " + *boundary + ", " + method + ", steps " + std::to_string(dwSteps);
        ExpectSameRun(s, photo, bTwoSpot, 0, label);
        for (const auto& p : s.m_arrSpots) {
          if (p->dY == kUnmeasured || p->dY == 0.0) continue;
          ++pSeen->nLit;
          pSeen->nColoured += p->dX > 0.0 ? 1 : 0;
          pSeen->nOutlined += boundary == &opt::kOuterContour ? 1 : 0;
        }
        if (boundary != &opt::kCircleBoundary) continue;
        for (const int nCancelFrom : {1, 7}) ExpectSameRun(s, photo, bTwoSpot, nCancelFrom, label);
      }
    }
  }
}

// An outline around the centre: an octagon of jittered radius, which may
// leave out the centre; now and then none, or an empty one.
void GiveOutline(cv::RNG& rng, SLedPointInfo& p) {
  const int kind = rng.uniform(0, 12);
  if (kind == 0) return;
  p.pBoundary = std::make_unique<std::vector<cv::Point>>();
  if (kind == 1 || !std::isfinite(p.ptCenter.x) || std::fabs(p.ptCenter.x) > 1e6f) return;
  const double r = rng.uniform(1.0, 7.0);
  const double cx = p.ptCenter.x + (kind == 2 ? r * 1.5 : 0.0), cy = p.ptCenter.y;
  for (int k = 0; k < 8; ++k) {
    const double a = k * 0.7853981633974483, rk = r * rng.uniform(0.7, 1.3);
    p.pBoundary->emplace_back(static_cast<int>(std::lround(cx + rk * std::cos(a))),
                              static_cast<int>(std::lround(cy + rk * std::sin(a))));
  }
}

TEST(MeasureAhead, RenderedTilesMeasureBitForBitAsOneSpotAtATime) {
  const testsupport::CWorkerThreads threads(4);
  struct {
    const char* what;
    std::int32_t nMode;
    char cColour;
    std::int32_t nColor;
    double dPeak;
  } cases[] = {
      {"mode 0, white, multi-colour", 0, 'W', 12, 30000.0},
      {"mode 0, red, saturated", 0, 'R', 0, 90000.0},
      {"mode 2, green", 2, 'G', 1, 30000.0},
  };
  SSeen seen;
  for (const auto& c : cases) {
    SRenderParams rp;
    rp.nCols = 9;
    rp.nRows = 6;
    rp.nMode = c.nMode;
    rp.dPitch = 24.0;
    rp.cColour = c.cColour;
    rp.dPeak = c.dPeak;
    rp.dRotation = 1.5;
    rp.dPerspX = 0.04;
    rp.nDead = 3;
    rp.nSeed = 70 + static_cast<std::uint64_t>(c.nMode);
    CProcessState s;
    const cv::Mat photo = measuretest::RenderedTile(rp, s, [](cv::RNG& rng, SLedPointInfo& p) {
      p.dRadius = rng.uniform(0.5, 6.0);
      GiveOutline(rng, p);
    });
    s.m_nColor = c.nColor;
    ExpectSameAsReference(s, photo, c.nMode != 0, c.what, &seen);
  }
  EXPECT_GT(seen.nLit, 5000);
  EXPECT_GT(seen.nColoured, 2000);
  EXPECT_GT(seen.nOutlined, 1000);
}

TEST(MeasureAhead, RandomPatchesMeasureBitForBitAsOneSpotAtATime) {
  const testsupport::CWorkerThreads threads(3);
  cv::RNG rng(77);
  SSeen seen;
  const std::int32_t codes[] = {0, 1, 2, 5, 12, 13, 14};
  for (int n = 0; n < 12; ++n) {
    const bool b16 = n % 3 != 0, bTwoSpot = n % 2 == 1;
    CProcessState s;
    const cv::Mat photo =
        measuretest::RandomPatch(rng, b16, bTwoSpot, s, [&](cv::RNG& r, SLedPointInfo& p) {
          p.dRadius = r.uniform(0.0, 6.0);
          p.rcBox =
              cv::Rect(r.uniform(-5, 150), r.uniform(-5, 120), r.uniform(0, 14), r.uniform(0, 14));
          GiveOutline(r, p);
        });
    s.m_nColor = codes[n % 7];
    ExpectSameAsReference(s, photo, bTwoSpot, "patch " + std::to_string(n), &seen);
  }
  EXPECT_GT(seen.nLit, 3000);
  EXPECT_GT(seen.nColoured, 1000);
  EXPECT_GT(seen.nOutlined, 1000);
}

}  // namespace
