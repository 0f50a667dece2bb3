// The aperture method's cells measured ahead on the worker threads against
// the one-spot-at-a-time loop kept as the reference: every spot ends with
// the same bits of X, Y, Z and the same clipped count, the cancel hook is
// asked as often, and a cancel leaves the same spots measured.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "measure/CellLoopFixture.h"
#include "support/WorkerThreads.h"

namespace {

using measuretest::ExpectSameRun;
using measuretest::kUnmeasured;
using measuretest::SLoopRun;

// What the comparison saw, so that it cannot pass on spots that were never
// measured or never lit.
struct SSeen {
  int nMeasured = 0, nLit = 0, nClipped = 0, nColoured = 0;
  int nCellPlans = 0, nAnnulusPlans = 0;  // photos by the plan's kind of aperture
};

// Both loops on s, without and with the colour pass, uncancelled and
// cancelled at a few questions.
void ExpectSameAsReference(CProcessState& s, const cv::Mat& photo, bool bTwoSpot,
                           const std::string& what, SSeen* pSeen) {
  s.m_optMethod.Select(opt::kAperturePhotometry);
  const bool bCells = measure::PlanApertures(s, s.m_pImage16.empty() ? s.m_pImage8 : s.m_pImage16).bCells;
  ++(bCells ? pSeen->nCellPlans : pSeen->nAnnulusPlans);
  for (const std::uint32_t dwSteps : {STEP_DEFAULT, STEP_DEFAULT | STEP_COLOUR_PASS}) {
    s.m_dwSteps = dwSteps;
    const std::string label = what + ", steps " + std::to_string(dwSteps);
    const SLoopRun whole = ExpectSameRun(s, photo, bTwoSpot, 0, label);
    ASSERT_EQ(whole.hr, S_OK) << label;
    for (const auto& p : s.m_arrSpots) {
      if (p->dY == kUnmeasured) continue;
      ++pSeen->nMeasured;
      pSeen->nLit += p->dY > 0.0 ? 1 : 0;
      pSeen->nClipped += p->nClipped > 0 ? 1 : 0;
      pSeen->nColoured += p->dX != 0.0 ? 1 : 0;
    }
    for (const int nCancelFrom : {1, whole.nAsked / 2, whole.nAsked}) {
      ExpectSameRun(s, photo, bTwoSpot, nCancelFrom, label);
    }
  }
}

TEST(ApertureAhead, RenderedTilesMeasureBitForBitAsOneSpotAtATime) {
  const testsupport::CWorkerThreads threads(4);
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
    const cv::Mat photo = measuretest::RenderedTile(rp, s, nullptr);
    ExpectSameAsReference(s, photo, c.nMode != 0, c.what, &seen);
  }
  EXPECT_GT(seen.nLit, 1000);
  EXPECT_GT(seen.nClipped, 100);
  EXPECT_GT(seen.nColoured, 500);
  // The two-spot tiles' spots lie too close for an annulus.
  EXPECT_EQ(seen.nCellPlans, 2);
  EXPECT_EQ(seen.nAnnulusPlans, 2);
}

TEST(ApertureAhead, RandomPatchesMeasureBitForBitAsOneSpotAtATime) {
  const testsupport::CWorkerThreads threads(3);
  cv::RNG rng(2024);
  SSeen seen;
  for (int n = 0; n < 40; ++n) {
    const bool b16 = n % 3 != 0, bTwoSpot = n % 2 == 1;
    CProcessState s;
    const cv::Mat photo = measuretest::RandomPatch(rng, b16, bTwoSpot, s, nullptr);
    ExpectSameAsReference(s, photo, bTwoSpot, "patch " + std::to_string(n), &seen);
  }
  EXPECT_GT(seen.nLit, 500);
  EXPECT_GT(seen.nClipped, 50);
  EXPECT_GT(seen.nColoured, 200);
  EXPECT_GT(seen.nCellPlans, 5);
  EXPECT_GT(seen.nAnnulusPlans, 5);
}

}  // namespace
